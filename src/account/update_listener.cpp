/*
 * Turns the two update actions into detached threads that report through update_context.state,
 * which set_update replaces as a whole at each step. The install thread checks, looks at the
 * folder, downloads and installs, and ends at the first failure with an Error state. A finished
 * install only stores a path and dispatches the quit; the process is replaced later, when
 * exec_pending_restart runs after the exit. The options must be set before an action arrives, as
 * the threads copy them when they start.
 */
#include "account/update_listener.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "account/package_install.h"
#include "base/thread.h"
#include "log/modules.h"
#include "platform/own_programs.h"
#include "platform/shell.h"
#include "state/state.h"

namespace dravik::account {
namespace {

// One mutex guards both fields, as the update threads, the start-up and the exit all reach them.
struct Shared {
  std::mutex mutex;
  UpdateListenerOptions options;
  std::optional<std::filesystem::path> restart_into;
};

Shared& shared() {
  static Shared s;
  return s;
}

// Returns a copy, so a long download keeps its own settings and does not hold the lock.
UpdateListenerOptions options() {
  std::lock_guard lock(shared().mutex);
  return shared().options;
}

void set_update(UpdateState state) {
  update_state([&](AppStateContext& s) { s.update_context.state = std::move(state); });
}

void check_for_updates_thread() {
  set_update(update_states::CheckingForUpdates{});
  Result<CheckResult> result = check_for_update(options().updater);
  if (!result.ok()) {
    update_log().warn("The update check failed: {}", result.error());
    return set_update(update_states::Error{result.error()});
  }
  if (std::holds_alternative<NoUpdate>(*result))
    return set_update(update_states::NoUpdateAvailable{});
  update_log().info("Update available: {}", std::get<AvailableUpdate>(*result).version);
  set_update(update_states::UpdateAvailable{});
}

void update_and_restart_thread(AppHandle* app) {
  const UpdateListenerOptions settings = options();
  std::uint64_t received = 0;
  set_update(update_states::DownloadingUpdate{0});
  // Checks again, as check_for_updates_thread leaves only a state behind, not the address and
  // signature the download needs.
  Result<CheckResult> result = check_for_update(settings.updater);
  if (!result.ok()) return set_update(update_states::Error{result.error()});
  if (std::holds_alternative<NoUpdate>(*result))
    return set_update(update_states::NoUpdateAvailable{});
  const AvailableUpdate update = std::get<AvailableUpdate>(*result);
  const std::filesystem::path install_dir = settings.executable.parent_path();
  // Nothing is fetched for a folder the update would not replace.
  if (Status own = check_install_folder(install_dir); !own.ok()) {
    update_log().error("The update was not installed: {}", own.error());
    return set_update(update_states::Error{own.error()});
  }
  Result<std::string> package = download_update(
      settings.updater, update,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        // Without a total, or with a total of 0, the percentage stays at 0. The division cuts to a
        // whole number: 50 of 200 bytes give 25, 1 of 3 gives 33.
        if (total && *total > 0)
          set_update(update_states::DownloadingUpdate{received * 100 / *total});
      },
      [] { set_update(update_states::UpdateDownloaded{}); });
  if (!package.ok()) {
    update_log().error("The update was not installed: {}", package.error());
    return set_update(update_states::Error{package.error()});
  }
  // The restart is into the application itself; the launcher beside it is what the desktop
  // and the shortcut bindings run, and the folder is replaced whole: the package carries both.
  if (Status installed =
          install_package(*package, install_dir,
                          {settings.executable.filename().string(), std::string(kLauncherProgram)});
      !installed.ok()) {
    update_log().error("The update was not installed: {}", installed.error());
    return set_update(update_states::Error{installed.error()});
  }
  update_log().info("Restarting into {}", update.version);
  {
    // Stored before the quit is dispatched, so that the exit finds the path.
    std::lock_guard lock(shared().mutex);
    shared().restart_into = settings.executable;
  }
  app->dispatch(settings.quit);
}

template <class F>
void start_thread(F body) {
  // Covers only a thread that does not start; the body reports its own errors through set_update.
  if (Status started = launch_detached(std::move(body)); !started) {
    update_log().error("Cannot start the update thread: {}", started.error());
    set_update(update_states::Error{"Cannot start the update"});
  }
}

// The running process's arguments, as it was started.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < text.size()) {
    // A zero byte ends each argument, so an empty argument still counts as one.
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

void set_update_listener_options(UpdateListenerOptions value) {
  std::lock_guard lock(shared().mutex);
  shared().options = std::move(value);
}

Status handle_update_action(const Event& event, AppHandle& app) {
  if (std::holds_alternative<events::ActionCheckForUpdates>(event)) {
    start_thread(check_for_updates_thread);
  } else if (std::holds_alternative<events::ActionUpdateAndRestart>(event)) {
    // The thread uses app until it has dispatched the quit, so app must outlive it.
    start_thread([&app] { update_and_restart_thread(&app); });
  }
  return Ok{};
}

void exec_pending_restart() {
  std::optional<std::filesystem::path> executable;
  {
    std::lock_guard lock(shared().mutex);
    executable = shared().restart_into;
  }
  if (!executable) return;
  std::vector<std::string> arguments = own_arguments();
  // When the arguments could not be read the list is empty, and the next line needs a first
  // element.
  if (arguments.empty()) arguments.push_back(executable->string());
  arguments[0] = executable->string();
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, which must stay unchanged until execv has
  // read them.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(executable->c_str(), argv.data());
  // Reached only when execv failed, as a successful call does not return.
  update_log().error("Cannot start the new version {}: {}", executable->native(),
                     std::strerror(errno));
}

}  // namespace dravik::account
