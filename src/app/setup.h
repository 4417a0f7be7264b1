#pragma once

// The setup sequence: run once on the main thread when the shell is ready and
// before any window exists. It loads the recorder's geometry and the saved
// state, starts the event processor, registers the listeners in their fixed
// order, prepares the recordings folder and asks for the first window.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/global_keys.h"
#include "platform/shell.h"
#include "state/app_state.h"

namespace dravik {

struct SetupOptions {
  std::filesystem::path icon_file;             // the tray's image
  std::filesystem::path cache_dir;             // its "audio" folder holds the recordings
  std::function<void()> quit;                  // the orderly exit of the shell's loop
  std::shared_ptr<platform::GlobalKeys> keys;  // the global-shortcut layer
  std::string model_hub;                       // base address of the model hub
  std::string service_api_base;                // ends in "/api"
  std::string update_endpoint;                 // the template with its three placeholders
  std::uint16_t local_llm_port = 5001;
};

// Fatal steps end the process with their message; the result is an error only
// for the steps the shell is to treat as fatal itself.
Status setup_app(platform::Shell& app, const SetupOptions& options);

// The window the application shows first, and again when it is launched a
// second time: the onboarding window while the input device, a model or the
// account token is missing or an onboarding begun is not finished, else the
// settings window when asked for on start
// (`for_second_launch` asks for it in any case).
enum class FirstWindow { None, Onboarding, Settings };
FirstWindow first_window(const AppStateContext& state, bool for_second_launch);

}  // namespace dravik
