/* The floor a launch that only hands over is measured against: connects to the running
 * Dravik's socket, sends the message it is given, and waits for the answer, with nothing but
 * the C library. Usage: bench_bare_launch <socket path> <message>; exit code 0 when the
 * answer is "ok". */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
  strcpy(address.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) return 1;
  size_t length = strlen(argv[2]);
  for (size_t sent = 0; sent < length;) {
    ssize_t wrote = write(fd, argv[2] + sent, length - sent);
    if (wrote <= 0) return 1;
    sent += (size_t)wrote;
  }
  shutdown(fd, SHUT_WR);
  char answer[16];
  size_t got = 0;
  for (ssize_t n; (n = read(fd, answer + got, sizeof answer - got)) > 0;) got += (size_t)n;
  return got == 2 && memcmp(answer, "ok", 2) == 0 ? 0 : 1;
}
