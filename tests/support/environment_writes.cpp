// Loaded into the real `dravik-app` with LD_PRELOAD: notes every change of the process's
// environment made while a thread of the program's own runs (beside those that its libraries
// started before main, which it does not control). glibc's setenv moves the variables' array
// and frees the old one, so a getenv under way on another thread (libcurl's first use, say)
// reads freed memory and the process dies. The notes go, one line each, to the file named by
// DRAVIK_ENVIRONMENT_WRITES_LOG; every other program that inherits the preload is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool observed_program() {
  char exe[4096];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return false;
  exe[length] = '\0';
  const char* slash = std::strrchr(exe, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : exe, "dravik-app") == 0;
}

int thread_count() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char status[8192];
  ssize_t length = read(fd, status, sizeof status - 1);
  close(fd);
  if (length <= 0) return -1;
  status[length] = '\0';
  const char* line = std::strstr(status, "\nThreads:");
  return line != nullptr ? std::atoi(line + std::strlen("\nThreads:")) : -1;
}

// The threads that run when main is called; until then every write is the libraries' own.
int threads_at_main = -1;

int (*program_main)(int, char**, char**) = nullptr;

int counting_main(int argc, char** argv, char** env) {
  threads_at_main = thread_count();
  return program_main(argc, argv, env);
}

void note(const char* call, const char* name) {
  static const bool observed = observed_program();
  const char* log = std::getenv("DRAVIK_ENVIRONMENT_WRITES_LOG");
  if (!observed || log == nullptr || threads_at_main < 0) return;
  int threads = thread_count();
  if (threads <= threads_at_main) return;
  char line[512];
  int length = std::snprintf(line, sizeof line, "%s %s with %d threads running\n", call,
                             name != nullptr ? name : "(all)", threads);
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t written = write(fd, line, static_cast<std::size_t>(length));
  (void)written;  // even a part of the line fails the test
  close(fd);
}

template <typename Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(),
                      void (*fini)(), void (*rtld_fini)(), void* stack_end) {
  using Start =
      int (*)(int (*)(int, char**, char**), int, char**, void (*)(), void (*)(), void (*)(), void*);
  static auto real = next<Start>("__libc_start_main");
  program_main = main;
  return real(counting_main, argc, argv, init, fini, rtld_fini, stack_end);
}

int setenv(const char* name, const char* value, int replace) {
  static auto real = next<int (*)(const char*, const char*, int)>("setenv");
  // Kept as it is: nothing moves.
  if (replace != 0 || std::getenv(name) == nullptr) note("setenv", name);
  return real(name, value, replace);
}

int unsetenv(const char* name) {
  static auto real = next<int (*)(const char*)>("unsetenv");
  if (std::getenv(name) != nullptr) note("unsetenv", name);
  return real(name);
}

int putenv(char* assignment) {
  static auto real = next<int (*)(char*)>("putenv");
  note("putenv", assignment);
  return real(assignment);
}

int clearenv() {
  static auto real = next<int (*)()>("clearenv");
  note("clearenv", nullptr);
  return real();
}
}
