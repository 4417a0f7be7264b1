// A windowless stand-in for the installed application in the restart test: it holds the
// single-instance lock, runs the real state, processor and "update" listener with the update
// key it was built with, and on the orderly exit is replaced by the installed executable.
// Usage: update_host <update endpoint template> [--update]
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "account/update_key.h"
#include "account/update_listener.h"
#include "app/single_instance.h"
#include "platform/no_window_shell.h"
#include "state/processor.h"
#include "state/state.h"

// The version this build of the host reports, given by each build.
extern const char* const kUpdateHostVersion;

namespace {

std::mutex mutex;
std::condition_variable quit_asked;
bool quitting = false;

}  // namespace

int main(int argc, char** argv) {
  using namespace dravik;
  if (argc < 2) return 2;
  Result<InstanceClaim> claim = claim_single_instance(instance_dir("/tmp"), {});
  if (!claim.ok() || std::holds_alternative<AnotherInstanceRuns>(*claim)) {
    std::printf("second launch\n");
    return 0;
  }
  std::unique_ptr<InstanceGuard> guard = std::move(std::get<0>(*claim));
  std::printf("running %s\n", kUpdateHostVersion);
  std::fflush(stdout);
  guard->serve([](SecondLaunch) {
    std::printf("second launch answered by %s\n", kUpdateHostVersion);
    std::fflush(stdout);
  });

  testing::NoWindowShell shell;
  set_state_app_handle(shell);
  if (!load_app_state().ok()) return 3;
  start_event_processor(shell);
  std::error_code error;
  account::set_update_listener_options({
      .updater = {.endpoint = argv[1],
                  .public_key = std::string(account::built_in_update_key()),
                  .current_version = kUpdateHostVersion},
      .executable = std::filesystem::read_symlink("/proc/self/exe", error),
      .quit =
          [] {
            std::lock_guard lock(mutex);
            quitting = true;
            quit_asked.notify_all();
          },
  });
  add_listener("update", account::handle_update_action);
  if (argc > 2 && std::string(argv[2]) == "--update")
    (void)send_event(events::ActionUpdateAndRestart{});

  std::unique_lock lock(mutex);
  quit_asked.wait(lock, [] { return quitting; });
  lock.unlock();
  // The app's exit order: processor, then the lock, then the state on disk.
  stop_event_processor();
  guard.reset();
  (void)flush_state_to_store();
  stop_state_workers();
  std::printf("exiting %s\n", kUpdateHostVersion);
  std::fflush(stdout);
  account::exec_pending_restart();
  return 0;
}
