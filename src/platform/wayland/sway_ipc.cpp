/*
 * Talks to sway over its socket and interprets the JSON it answers. sway_request does a whole
 * exchange: it connects, writes a header and payload, reads a header of fixed size, then as many
 * body bytes as that header announces. run_sway_command builds on it and turns sway's list of
 * results into one Status, and keep_windows_from_focus builds a command for that.
 * focused_application does no I/O: it searches a tree the caller has already fetched.
 */
#include "platform/wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/file.h"

namespace dravik::platform {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
// 6 bytes of magic, 4 of payload length and 4 of message type: 14 bytes, in requests and answers
// alike.
constexpr std::size_t kHeader = kMagic.size() + 8;
// sway answers at once; a socket that stays silent this long belongs to no running sway.
constexpr int kAnswerTimeoutMs = 3000;

// A stream socket may hand over fewer bytes than asked for, so reading goes on until size is
// reached. The timeout covers each wait for more data, not the whole read; a size of 0 gives an
// empty string without touching the socket.
Result<std::string> read_exactly(int fd, std::size_t size) {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, kAnswerTimeoutMs);
    // A signal is no failure: the wait starts again with the full timeout.
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return make_error("sway did not answer");
    ssize_t n = read(fd, out.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error("sway closed its socket");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

void put_u32(std::string& out, std::uint32_t value) {
  // sway uses the host's byte order.
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

std::uint32_t get_u32(const std::string& in, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, in.data() + at, 4);
  return value;
}

// Depth first, the node itself before its children and tiled children before floating ones. The
// result points into the given tree, which must outlive it.
const nlohmann::json* find_focused(const nlohmann::json& node) {
  if (node.value("focused", false)) return &node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key) || !node[key].is_array()) continue;
    for (const nlohmann::json& child : node[key]) {
      if (const nlohmann::json* found = find_focused(child)) return found;
    }
  }
  return nullptr;
}

std::string text_at(const nlohmann::json& node, const char* key) {
  // A missing key, a null or another type gives empty text. The contains test has to come first,
  // since operator[] on a const object requires the key to exist.
  return node.contains(key) && node[key].is_string() ? node[key].get<std::string>() : "";
}

}  // namespace

Result<nlohmann::json> sway_request(const std::string& socket_path, SwayMessage type,
                                    const std::string& payload) {
  UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return make_error("Cannot make a socket for sway");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero: with the 108 bytes Linux gives sun_path, 107
  // characters are the longest that fit.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) {
    return make_error("No usable sway socket path");
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return make_error("Cannot connect to sway at " + socket_path);
  }
  std::string message(kMagic);
  // The length counts the payload alone; an empty payload makes a message of just the 14 header
  // bytes.
  put_u32(message, static_cast<std::uint32_t>(payload.size()));
  put_u32(message, static_cast<std::uint32_t>(type));
  message += payload;
  if (Status written = dravik::write_all(socket_fd.get(), message); !written.ok())
    return make_error("Cannot write to sway's socket: " + written.error());
  auto header = read_exactly(socket_fd.get(), kHeader);
  if (!header) return Error{header.error()};
  if (header->compare(0, kMagic.size(), kMagic) != 0) return make_error("sway answered garbage");
  auto body = read_exactly(socket_fd.get(), get_u32(*header, kMagic.size()));
  if (!body) return Error{body.error()};
  // The false turns exceptions off, so malformed text comes back as a discarded value that the
  // next line can test.
  nlohmann::json answer = nlohmann::json::parse(*body, nullptr, false);
  if (answer.is_discarded()) return make_error("sway's answer is not JSON");
  return answer;
}

std::optional<FocusedApplication> focused_application(const nlohmann::json& tree) {
  const nlohmann::json* node = find_focused(tree);
  if (node == nullptr) return std::nullopt;
  FocusedApplication app{.app_id = text_at(*node, "app_id"),
                         .instance = {},
                         .window_class = {},
                         .x11 = text_at(*node, "shell") == "xwayland"};
  if (node->contains("window_properties") && (*node)["window_properties"].is_object()) {
    app.instance = text_at((*node)["window_properties"], "instance");
    app.window_class = text_at((*node)["window_properties"], "class");
  }
  // The focus can rest on a workspace without windows, which carries none of these names; that
  // counts as no focused application.
  if (app.app_id.empty() && app.instance.empty() && app.window_class.empty()) return std::nullopt;
  return app;
}

// sway answers a command with one result per command: {"success": bool, "error": text}.
Status run_sway_command(const std::string& socket_path, const std::string& command) {
  auto answer = sway_request(socket_path, SwayMessage::RunCommand, command);
  if (!answer) return make_error(answer.error());
  if (!answer->is_array()) return make_error("sway's answer is not a list");
  // The first refusal decides the error; an empty list counts as success.
  for (const nlohmann::json& result : *answer) {
    if (!result.is_object() || !result.value("success", false)) {
      std::string error =
          result.is_object() && result.contains("error") && result["error"].is_string()
              ? result["error"].get<std::string>()
              : "no reason given";
      return make_error("sway refused: " + error);
    }
  }
  return Ok{};
}

Status keep_windows_from_focus(const std::string& socket_path, int pid, const std::string& title) {
  // The criterion is a regular expression in double quotes.
  std::string pattern = "^";
  for (char c : title) {
    // Characters special to a regular expression are taken literally, so "Dravik (1)" becomes
    // "^Dravik \(1\)$". The anchors keep longer titles that merely contain this one from matching.
    if (std::string_view("\\^$.|?*+()[]{}\"").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  pattern += '$';
  // no_focus acts on windows as they open, so this has to run before the window is shown.
  return run_sway_command(socket_path,
                          "no_focus [pid=" + std::to_string(pid) + " title=\"" + pattern + "\"]");
}

}  // namespace dravik::platform
