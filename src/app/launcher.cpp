#include "app/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/crash_report.h"
#include "platform/app_folders.h"
#include "platform/own_programs.h"

namespace dravik {

namespace fs = std::filesystem;

int run_shortcut_trigger(const Result<ShortcutTrigger>& trigger, SecondLaunch launch) {
  if (!trigger.ok()) {
    std::fprintf(stderr, "%s\n", trigger.error().c_str());
    return 2;
  }
  Result<AppFolders> folders = app_folders();
  if (!folders.ok()) {
    std::fprintf(stderr, "%s\n", folders.error().c_str());
    return 1;
  }
  launch.monotonic_ms = monotonic_ms_now();
  if (Status told = tell_running_instance_only(instance_dir(folders->cache), launch); !told.ok()) {
    std::fprintf(stderr, "%s\n", told.error().c_str());
    return 1;
  }
  return 0;
}

int run_launcher(int argc, char** argv) {
  SecondLaunch launch = launch_of_this_process(argc, argv);
  if (auto trigger = parse_shortcut_trigger(launch.arguments)) {
    return run_shortcut_trigger(*trigger, std::move(launch));
  }
  // The crash reporter's server is never a launch to hand over. Whatever keeps the running
  // Dravik from being told (none runs, no folders), the application meets again in its own
  // claim, and says so there.
  if (!crash_server_name(argc, argv)) {
    Result<AppFolders> folders = app_folders();
    if (folders.ok() && tell_running_instance_only(instance_dir(folders->cache), launch).ok()) {
      std::puts("Dravik is already running; it shows its window.");
      return 0;
    }
  }
  Result<fs::path> app = own_program(kAppProgram);
  if (!app.ok()) {
    std::fprintf(stderr, "Dravik cannot start: %s\n", app.error().c_str());
    return 1;
  }
  ::execv(app->c_str(), argv);
  std::fprintf(stderr, "Dravik cannot start %s: %s. Reinstalling Dravik puts it back.\n",
               app->c_str(), std::strerror(errno));
  return 1;
}

}  // namespace dravik
