#pragma once

// The listener "update": a check on ActionCheckForUpdates, and on ActionUpdateAndRestart a
// check, the download with its progress, the signature check, the install into the folder of
// the running executable when that is Dravik's own install folder, and the restart. Each request
// runs on a detached thread of its own.

#include <filesystem>
#include <functional>

#include "account/updater.h"
#include "base/result.h"
#include "records/events.h"
#include "state/processor.h"

namespace dravik::account {

struct UpdateListenerOptions {
  UpdaterSettings updater;
  std::filesystem::path executable;  // the running executable; its folder is the install folder
  // Ends the application the orderly way (state and geometry saved, children ended); the
  // restart into the new version follows it (exec_pending_restart).
  std::function<void()> quit;
};

// Set once at start-up, before the listener runs.
void set_update_listener_options(UpdateListenerOptions options);

Status handle_update_action(const Event& event, AppHandle& app);

// After the orderly exit: replaces this process with the installed executable when an update
// asked for it, with the same arguments. Returns only when there is nothing to restart or the
// start failed (logged).
void exec_pending_restart();

}  // namespace dravik::account
