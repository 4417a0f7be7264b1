#include "app/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/config.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "llm/http_client.h"
#include "log/log.h"
#include "log/modules.h"
#include "platform/child_process.h"
#include "platform/own_programs.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Everything the signal handler reads is fixed-size and written before any
// crash can need it; the handler itself only formats into these and writes.
struct CrashClient {
  std::atomic<int> pipe_fd{-1};
  std::atomic<bool> crashing{false};
  char user[256] = "";
  char fatal[1024] = "";
};

CrashClient& client() {
  static CrashClient c;
  return c;
}

void copy_bounded(char* target, std::size_t size, std::string_view text) {
  std::size_t n = std::min(size - 1, text.size());
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// Async-signal-safe output.
void put(int fd, const char* text) {
  std::size_t size = std::strlen(text);
  while (size > 0) {
    ssize_t written = ::write(fd, text, size);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void put_number(int fd, unsigned long long value, int base = 10) {
  char digits[32];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    digits[--i] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value > 0 && i > 0);
  if (base == 16) put(fd, "0x");
  put(fd, digits + i);
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
  }
  return "signal";
}

void on_crash_signal(int signal, siginfo_t* info, void*) {
  CrashClient& c = client();
  int fd = c.pipe_fd.load();
  if (fd >= 0 && !c.crashing.exchange(true)) {
    put(fd, "Dravik crash report\nrelease: ");
    put(fd, kAppVersion);
    put(fd, "\nsignal: ");
    put_number(fd, static_cast<unsigned>(signal));
    put(fd, " (");
    put(fd, signal_name(signal));
    put(fd, ")\naddress: ");
    put_number(fd, reinterpret_cast<unsigned long long>(info->si_addr), 16);
    put(fd, "\npid: ");
    put_number(fd, static_cast<unsigned long long>(::getpid()));
    put(fd, "\nuser: ");
    put(fd, c.user[0] != '\0' ? c.user : "none");
    if (c.fatal[0] != '\0') {
      put(fd, "\nfatal: ");
      put(fd, c.fatal);
    }
    put(fd, "\nbacktrace:\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  // The default action ends the process (with a core dump where enabled).
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install_handlers() {
  // A stack overflow leaves no stack to run the handler on.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  // backtrace() loads libgcc on first use, which is not safe inside a handler.
  void* warm_up[1];
  backtrace(warm_up, 1);
  struct sigaction action {};
  action.sa_sigaction = on_crash_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

// A page sends what it likes: each text is cut to a size a report can hold, on
// one line, and always valid UTF-8.
std::string one_line(std::string_view text, std::size_t limit) {
  std::string out = to_valid_utf8(text.substr(0, limit));
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

struct PageBreadcrumbs {
  std::mutex mutex;
  std::deque<std::string> lines;  // oldest first
};

PageBreadcrumbs& page_breadcrumbs() {
  static PageBreadcrumbs crumbs;
  return crumbs;
}

constexpr std::size_t kBreadcrumbTextLimit = 500;
// A page's message is its own short text; what it logged beside it never comes (the page keeps
// only its first text), and a word that could be a key or a token is left out here as well.
constexpr std::size_t kBreadcrumbMessageLimit = 200;
constexpr std::size_t kSecretLikeWord = 20;

bool word_character(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '+' || c == '=';
}

// Every word of at least kSecretLikeWord letters, digits and "-_.+=" with both letters and
// digits in it (an API key, a bearer token, a Base64 secret) becomes "[redacted]".
std::string redact_secret_words(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (!word_character(static_cast<unsigned char>(text[at]))) {
      out += text[at++];
      continue;
    }
    std::size_t end = at;
    bool letter = false;
    bool digit = false;
    for (; end < text.size() && word_character(static_cast<unsigned char>(text[end])); ++end) {
      letter = letter || std::isalpha(static_cast<unsigned char>(text[end])) != 0;
      digit = digit || std::isdigit(static_cast<unsigned char>(text[end])) != 0;
    }
    const std::string_view word = text.substr(at, end - at);
    if (word.size() >= kSecretLikeWord && letter && digit) {
      out += "[redacted]";
    } else {
      out += word;
    }
    at = end;
  }
  return out;
}
constexpr std::size_t kEnvelopeLimit = 256 * 1024;

}  // namespace

void init_crash_reporting() {
  Result<std::string> endpoint = crash_endpoint_setting();
  if (!endpoint.ok()) {
    // A setting that does not parse ends the start like every other one.
    exit_with_error(app_log(), "Failed to initialise crash reporting: " + endpoint.error(), 101);
  }
}

Status start_crash_server() {
  // A small program of its own: a copy of the application would hold its libraries all along.
  Result<fs::path> found = own_program(kCrashReporterProgram);
  if (!found.ok()) return make_error(found.error());
  const std::string reporter = found->string();
  if (::access(reporter.c_str(), X_OK) != 0) {
    return make_error(
        fmt::format("cannot start the crash reporter {}: {}", reporter, std::strerror(errno)));
  }

  // Its own process group: a Ctrl-C at the terminal reaches only the application, which then
  // ends the reporter with its other children. It outlives a crash of ours (it reads the
  // report to the end of its pipe), and nobody waits for it.
  Result<platform::SpawnedChild> started = platform::spawn_child({
      .program = reporter,
      .arguments = {fmt::format("{}=dravik-crash-{}", kCrashServerMarker, new_uuid_v4())},
      .input = platform::ChildStream::Pipe,
      .output = platform::ChildStream::Inherit,
      .error = platform::ChildStream::Inherit,
      .lifetime = platform::ChildLifetime::Outlives,
      .reaping = platform::ChildReaping::ByReaper,
  });
  if (!started.ok())
    return make_error(fmt::format("cannot start the crash reporter: {}", started.error()));
  const int report_fd = started->input.release();
  // A report that cannot be written must not stop the handler: a full or
  // broken pipe gives EAGAIN/EPIPE instead of blocking or killing.
  ::fcntl(report_fd, F_SETFL, O_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);
  client().pipe_fd.store(report_fd);
  install_handlers();
  return Ok{};
}

void set_crash_user(std::string_view email) {
  copy_bounded(client().user, sizeof client().user, email);
}

void note_fatal_error(std::string_view message) {
  copy_bounded(client().fatal, sizeof client().fatal, message);
}

Status add_page_breadcrumb(const nlohmann::json& breadcrumb) {
  if (!breadcrumb.is_object()) return make_error("a breadcrumb is an object");
  std::string fields[4];
  const char* names[] = {"timestamp", "level", "category", "message"};
  for (int i = 0; i < 4; ++i) {
    auto found = breadcrumb.find(names[i]);
    if (found == breadcrumb.end() || !found->is_string()) {
      return make_error(fmt::format("a breadcrumb's field {} is a text", names[i]));
    }
    fields[i] = one_line(found->get_ref<const std::string&>(), kBreadcrumbTextLimit);
  }
  fields[3] = one_line(redact_secret_words(fields[3]), kBreadcrumbMessageLimit);
  std::string line = fmt::format("{} [{}] {}: {}", fields[0], fields[1], fields[2], fields[3]);
  PageBreadcrumbs& crumbs = page_breadcrumbs();
  std::lock_guard lock(crumbs.mutex);
  crumbs.lines.push_back(std::move(line));
  if (crumbs.lines.size() > kPageBreadcrumbsKept) crumbs.lines.pop_front();
  return Ok{};
}

Result<std::string> page_report(std::string_view window, std::string_view envelope) {
  if (envelope.size() > kEnvelopeLimit) {
    return make_error(fmt::format("an envelope holds at most {} bytes", kEnvelopeLimit));
  }
  if (!is_valid_utf8(envelope)) return make_error("an envelope is UTF-8 text");
  // Header, item header, event: one JSON object a line.
  nlohmann::json lines[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? envelope.find('\n', start) : envelope.size();
    if (end == std::string_view::npos)
      return make_error("an envelope has a header, an item header and an event");
    lines[i] = nlohmann::json::parse(envelope.substr(start, end - start), nullptr, false);
    if (!lines[i].is_object())
      return make_error(fmt::format("line {} of the envelope is not a JSON object", i + 1));
    start = end + 1;
  }
  auto type = lines[1].find("type");
  if (type == lines[1].end() || *type != "event")
    return make_error("the envelope's item is not an event");

  std::string report = fmt::format(
      "Dravik page error report\nrelease: {}\nwindow: {}\nuser: {}\nbreadcrumbs:\n", kAppVersion,
      one_line(window, 64), client().user[0] != '\0' ? client().user : "none");
  {
    PageBreadcrumbs& crumbs = page_breadcrumbs();
    std::lock_guard lock(crumbs.mutex);
    for (const std::string& line : crumbs.lines) report += line + "\n";
  }
  report += "envelope:\n";
  report += envelope;
  report += "\n";
  return report;
}

}  // namespace dravik
