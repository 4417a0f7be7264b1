/*
 * Carries one launch to an already running instance as JSON text over a Unix stream socket.
 * tell_instance connects, writes the text, shuts its sending side and then reads the answer. The
 * end of the stream is the only message boundary, so read_message returns only once the peer has
 * closed or shut down its side. read_launch_message turns such a text back into a SecondLaunch.
 */
#include "app/instance_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSocketName = "app.ovrant.dravik.sock";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr auto kPeerTimeout = std::chrono::seconds(5);

// A hang-up or socket error also counts as ready, so the read that follows reports it.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

SecondLaunch launch_of_this_process(int argc, char** argv) {
  SecondLaunch launch;
  for (int i = 1; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  // With an error code, a working folder that was deleted gives an empty string instead of an
  // exception.
  std::error_code cwd_error;
  launch.working_directory = std::filesystem::current_path(cwd_error).string();
  return launch;
}

std::string launch_message(const SecondLaunch& launch) {
  nlohmann::json message{{"arguments", launch.arguments}, {"cwd", launch.working_directory}};
  if (launch.monotonic_ms) message["monotonic_ms"] = *launch.monotonic_ms;
  return message.dump();
}

Result<SecondLaunch> read_launch_message(std::string_view message) {
  nlohmann::json value = nlohmann::json::parse(message, nullptr, false);
  // The object check must come first, since indexing another JSON type by key throws. A missing
  // key is inserted as null here and so fails its type check, as does a text that did not parse.
  if (!value.is_object() || !value["arguments"].is_array() || !value["cwd"].is_string()) {
    return make_error("the launch message does not parse");
  }
  SecondLaunch launch;
  for (const auto& argument : value["arguments"]) {
    if (!argument.is_string()) return make_error("the launch message does not parse");
    launch.arguments.push_back(argument.get<std::string>());
  }
  launch.working_directory = value["cwd"].get<std::string>();
  if (value.contains("monotonic_ms")) {
    // Negative and fractional numbers are refused.
    if (!value["monotonic_ms"].is_number_unsigned()) {
      return make_error("the launch message does not parse");
    }
    launch.monotonic_ms = static_cast<std::uint32_t>(value["monotonic_ms"].get<std::uint64_t>());
  }
  return launch;
}

std::uint32_t monotonic_ms_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Wraps about every 49.7 days: an uptime of 4294968 s is 4294968000 ms and gives 704. Compare
  // two values by unsigned 32-bit subtraction, not by size.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000);
}

fs::path instance_dir(const fs::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the fallback.
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  return fallback;
}

// Call it straight after the failure, before another call can change errno.
Error system_error(const std::string& what) {
  return make_error(fmt::format("{}: {}", what, std::strerror(errno)));
}

fs::path instance_socket(const fs::path& dir) { return dir / kSocketName; }

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, as strcpy also writes the terminating null.
  if (path.native().size() >= sizeof address.sun_path) {
    return make_error(fmt::format("the socket path is too long: {}", path.native()));
  }
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

Result<std::string> read_message(int fd) {
  std::string message;
  char buffer[4096];
  // One deadline covers the whole message, so a peer sending a byte at a time cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_for(fd, POLLIN, left)) return make_error("the peer is silent");
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error("read");
    if (got == 0) return message;
    message.append(buffer, static_cast<std::size_t>(got));
    if (message.size() > kMaxMessage) return make_error("the message is too long");
  }
}

Result<bool> tell_instance(const fs::path& socket, const SecondLaunch& launch) {
  Result<sockaddr_un> address = socket_address(socket);
  if (!address.ok()) return make_error(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return system_error("socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return false;  // not listening yet, or gone
  }
  if (Status sent = write_all(fd.get(), launch_message(launch)); !sent.ok()) return false;
  ::shutdown(fd.get(), SHUT_WR);
  Result<std::string> answer = read_message(fd.get());
  // A time-out, a read error or another answer all give false; true means the peer confirmed.
  return answer.ok() && *answer == "ok";
}

Status tell_running_instance_only(const fs::path& dir, const SecondLaunch& launch) {
  Result<bool> told = tell_instance(instance_socket(dir), launch);
  if (!told.ok()) return make_error(told.error());
  if (!*told) return make_error("Dravik is not running");
  return Ok{};
}

}  // namespace dravik
