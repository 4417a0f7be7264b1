/*
 * Builds a throwaway sway session step by step: user, runtime folder, config, sway itself, its two
 * sockets, the XWayland display, and last this process's environment. A checked step that fails
 * stores a text in error_ and returns, so later members stay empty and the destructor undoes only
 * what was reached. sway and its clients are launched through as_session_user, which adds
 * whichever display and socket names are known by then; swaymsg runs as the test's own user. The
 * free functions at the end poll files that clients write.
 */
#include "support/sway_session.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace dravik::testing {
namespace {

constexpr const char* kSessionUser = "dravik-sway";

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searches depth first and returns a pointer into `node`'s own tree, so the tree must outlive the
// result; null when no node has the focus.
const nlohmann::json* focused_node(const nlohmann::json& node) {
  if (node.value("focused", false)) return &node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key)) continue;
    for (const nlohmann::json& child : node[key]) {
      if (const nlohmann::json* found = focused_node(child)) return found;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> SwaySession::as_session_user(const std::vector<std::string>& argv) const {
  std::vector<std::string> out;
  if (geteuid() == 0) {
    out = {"setpriv", std::string("--reuid=") + kSessionUser,
           std::string("--regid=") + kSessionUser, "--clear-groups", "--"};
  }
  // env -i drops the test's own variables, so the DISPLAY or WAYLAND_DISPLAY of a desktop it runs
  // on cannot leak in; only what is listed here and below is passed.
  out.insert(out.end(),
             {"env", "-i", "HOME=" + runtime_dir_.string(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
              "LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + runtime_dir_.string(), "WLR_BACKENDS=headless",
              "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_HEADLESS_OUTPUTS=1"});
  // These are empty while sway itself is launched, as its sockets do not exist yet; later clients
  // get them.
  if (!wayland_display_.empty()) out.push_back("WAYLAND_DISPLAY=" + wayland_display_);
  if (!x_display_.empty()) out.push_back("DISPLAY=" + x_display_);
  if (!sway_socket_.empty()) out.push_back("SWAYSOCK=" + sway_socket_);
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

SwaySession::SwaySession(const std::string& extra_config) {
  if (geteuid() == 0 && getpwnam(kSessionUser) == nullptr) {
    // scripts/setup makes the user; a machine set up otherwise gets it here.
    run_command(
        {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kSessionUser});
  }
  const passwd* user = geteuid() == 0 ? getpwnam(kSessionUser) : nullptr;
  if (geteuid() == 0 && user == nullptr) {
    error_ = std::string("cannot make the user ") + kSessionUser;
    return;
  }
  char folder[] = "/tmp/dravik-sway-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    error_ = "cannot make the runtime folder";
    return;
  }
  runtime_dir_ = folder;
  if (user != nullptr && chown(folder, user->pw_uid, user->pw_gid) != 0) {
    error_ = "cannot hand the runtime folder to the session's user";
    return;
  }
  chmod(folder, 0700);
  // XWayland puts its socket there.
  mkdir("/tmp/.X11-unix", 01777);
  // The umask trims the mode given to mkdir; chmod does not apply it.
  chmod("/tmp/.X11-unix", 01777);

  const std::filesystem::path config = runtime_dir_ / "sway.config";
  {
    std::ofstream out(config);
    out << "output HEADLESS-1 resolution 1280x720\n"
           "xwayland enable\n"
           "default_border none\n"
           "focus_on_window_activation focus\n"
        << extra_config;
  }
  if (user != nullptr) chown(config.c_str(), user->pw_uid, user->pw_gid);
  sway_.emplace(as_session_user({"sway", "-c", config.string()}), runtime_dir_ / "sway.log");
  if (!sway_->started()) {
    error_ = "sway did not start: " + sway_->error();
    return;
  }
  // The display's socket and the IPC socket appear once sway is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The 15 seconds are one budget, shared with the wait for the XWayland display further down.
  while (std::chrono::steady_clock::now() < deadline &&
         (wayland_display_.empty() || sway_socket_.empty())) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_dir_, ignored)) {
      const std::string name = entry.path().filename().string();
      // With wayland-1 and wayland-1.lock in the folder only the first is taken. The bare name is
      // kept, which clients look up under XDG_RUNTIME_DIR, while the IPC socket is kept as a full
      // path.
      if (name.starts_with("wayland-") && !name.ends_with(".lock")) wayland_display_ = name;
      if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) sway_socket_ = entry.path();
    }
    // A sway that has exited will make no socket, so its log is reported without sitting out the
    // deadline.
    if (sway_->exit_code()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (wayland_display_.empty() || sway_socket_.empty()) {
    error_ = "sway did not come up: " + read_file(runtime_dir_ / "sway.log");
    return;
  }
  // XWayland starts with its first client; sway tells its own children the display.
  const std::filesystem::path display_file = runtime_dir_ / "x-display";
  swaymsg({"exec", "echo $DISPLAY > " + display_file.string()});
  while (std::chrono::steady_clock::now() < deadline && x_display_.empty()) {
    std::string text = read_file(display_file);
    // The shell creates the file before echo fills it; the newline shows that the name is whole.
    // ":0\n" gives ":0", while an empty name keeps the loop waiting.
    if (text.find('\n') != std::string::npos) x_display_ = text.substr(0, text.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (x_display_.empty()) {
    error_ = "sway named no XWayland display";
    return;
  }
  // Reached only once all four names are known, so a failed session leaves the environment as it
  // was. WAYLAND_DISPLAY is given as a full path here.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"WAYLAND_DISPLAY", (runtime_dir_ / wayland_display_).string()},
           {"XDG_RUNTIME_DIR", runtime_dir_.string()},
           {"SWAYSOCK", sway_socket_},
           {"DISPLAY", x_display_}}) {
    const char* old = std::getenv(name.c_str());
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
}

// Clients go before the compositor they are connected to, and the folder goes last because sway's
// sockets and log live in it. After an early return sway_, saved_env_ or runtime_dir_ may be
// empty, and each is then passed over.
SwaySession::~SwaySession() {
  clients_.clear();
  if (sway_) sway_->stop();
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ignored);
}

BackgroundProcess& SwaySession::start_client(const std::vector<std::string>& argv,
                                             const std::filesystem::path& output_file) {
  // Held by pointer so that the returned reference stays valid when the vector grows.
  clients_.push_back(std::make_unique<BackgroundProcess>(as_session_user(argv), output_file));
  return *clients_.back();
}

CommandResult SwaySession::run_client(const std::vector<std::string>& argv,
                                      const std::string& input) {
  return run_command(as_session_user(argv), std::chrono::seconds(10), input);
}

void SwaySession::hand_over(const std::filesystem::path& folder) const {
  const passwd* user = geteuid() == 0 ? getpwnam(kSessionUser) : nullptr;
  if (user == nullptr) return;
  auto give = [&](const std::filesystem::path& path) {
    // lchown changes a symbolic link itself, not the file it points at.
    lchown(path.c_str(), user->pw_uid, user->pw_gid);
  };
  give(folder);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    give(entry.path());
  }
}

std::string SwaySession::swaymsg(const std::vector<std::string>& arguments) {
  // The socket is named outright because the constructor calls this before it sets SWAYSOCK.
  std::vector<std::string> argv{"swaymsg", "-s", sway_socket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv, std::chrono::seconds(10)).out;
}

bool SwaySession::wait_for_focus(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Exceptions are off: empty or cut-off output gives a discarded value, and the loop simply
    // asks again.
    nlohmann::json tree = nlohmann::json::parse(swaymsg({"-t", "get_tree"}), nullptr, false);
    if (const nlohmann::json* node = tree.is_discarded() ? nullptr : focused_node(tree)) {
      const nlohmann::json& properties = node->value("window_properties", nlohmann::json::object());
      // sway reports a null app_id for X11 windows, so the type is checked before comparing; those
      // windows are matched by class below.
      if (node->value("app_id", nlohmann::json()).is_string() && (*node)["app_id"] == name) {
        return true;
      }
      if (properties.value("class", "") == name) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::stringstream lines(read_file(file));
  // A last line without a newline counts too: "a\nb" gives "a" and "b".
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

bool wait_for_line(const std::filesystem::path& file, const std::string& line,
                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::vector<std::string> lines = file_lines(file);
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string wait_for_file_text(const std::filesystem::path& file, const std::string& expected,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::string text = read_file(file);
    // On a timeout the caller gets the text as it stands, which may differ from `expected`, so the
    // result still has to be compared.
    if (text == expected || std::chrono::steady_clock::now() >= deadline) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace dravik::testing
