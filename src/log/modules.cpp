/*
 * Gives each log target one accessor that hands out its logger. On its first call an accessor asks
 * module_logger for the logger of its target and binds a function-local static reference to it;
 * later calls return that reference without another lookup. The reference stays valid because
 * module_logger keeps its loggers for the life of the process. The accessors share no state here
 * and can be called in any order.
 */
#include "log/modules.h"

#include "log/log.h"

namespace dravik {

// C++ initialises a function-local static once even when several threads make the first call
// together, so these accessors need no lock of their own. The static is a reference, so it refers
// to the shared logger and copies nothing.
spdlog::logger& app_log() {
  static spdlog::logger& logger = module_logger("dravik_lib");
  return logger;
}

spdlog::logger& setup_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::setup");
  return logger;
}

spdlog::logger& single_instance_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::single_instance");
  return logger;
}

spdlog::logger& plugins_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::plugins");
  return logger;
}

spdlog::logger& ipc_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::ipc_commands");
  return logger;
}

spdlog::logger& platform_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::platform");
  return logger;
}

spdlog::logger& state_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::state");
  return logger;
}

spdlog::logger& store_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::store");
  return logger;
}

// The target, not the function's name, is what identifies the module in a record: these records
// are found under "processor", just as those of app_listener_log are found under "new_app".
spdlog::logger& event_processor_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::processor");
  return logger;
}

spdlog::logger& app_listener_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::new_app");
  return logger;
}

spdlog::logger& recording_window_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::new_recording_window");
  return logger;
}

spdlog::logger& shortcut_handler_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::shortcut_handler");
  return logger;
}

spdlog::logger& shortcuts_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::new_shortcuts");
  return logger;
}

spdlog::logger& permissions_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::permissions");
  return logger;
}

spdlog::logger& conversation_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::new_conversation");
  return logger;
}

// This target has no "dravik_lib" prefix, so a search for that prefix passes over these records,
// as it does for mcp_client_log and audio_log.
spdlog::logger& whisper_log() {
  static spdlog::logger& logger = module_logger("whisper_cpp");
  return logger;
}

spdlog::logger& models_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::new_models");
  return logger;
}

spdlog::logger& history_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::history");
  return logger;
}

spdlog::logger& challenges_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::challenges");
  return logger;
}

spdlog::logger& mcp_processor_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::new_mcp_processor");
  return logger;
}

spdlog::logger& mcp_client_log() {
  static spdlog::logger& logger = module_logger("dravik_mcp::client");
  return logger;
}

spdlog::logger& account_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::account");
  return logger;
}

spdlog::logger& releases_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::releases");
  return logger;
}

spdlog::logger& update_log() {
  static spdlog::logger& logger = module_logger("dravik_lib::state_machine::new_update");
  return logger;
}

spdlog::logger& audio_log() {
  static spdlog::logger& logger = module_logger("dravik_audio_recording");
  return logger;
}

}  // namespace dravik
