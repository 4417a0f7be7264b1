#pragma once

// Every module's logger, one function per log target, so that a target is spelled in one
// place and two files of one module write under the same name.

#include "log/logger.h"

namespace dravik {

// "dravik_lib": start-up and shut-down.
spdlog::logger& app_log();
// "dravik_lib::setup": the setup sequence.
spdlog::logger& setup_log();
// "dravik_lib::single_instance": the single-instance guard.
spdlog::logger& single_instance_log();
// "dravik_lib::plugins": the plug-in commands.
spdlog::logger& plugins_log();
// "dravik_lib::ipc_commands": the windows' commands.
spdlog::logger& ipc_log();
// "dravik_lib::platform": the desktop layers (windows, web views, tray, keys, selections).
spdlog::logger& platform_log();

// "dravik_lib::state_machine::state": the state machinery.
spdlog::logger& state_log();
// "dravik_lib::state_machine::store": the stores and their files.
spdlog::logger& store_log();
// "dravik_lib::state_machine::processor": the event processor.
spdlog::logger& event_processor_log();

// "dravik_lib::state_machine::new_app": the tray and the application's listener.
spdlog::logger& app_listener_log();
// "dravik_lib::state_machine::new_recording_window": the recorder window and its saved place.
spdlog::logger& recording_window_log();
// "dravik_lib::state_machine::shortcut_handler": what a pressed shortcut does.
spdlog::logger& shortcut_handler_log();
// "dravik_lib::state_machine::new_shortcuts": registering the global shortcuts.
spdlog::logger& shortcuts_log();
// "dravik_lib::state_machine::permissions": the permissions listener.
spdlog::logger& permissions_log();

// "dravik_lib::state_machine::new_conversation": the conversation pipeline and transcription.
spdlog::logger& conversation_log();
// "whisper_cpp": whisper.cpp's own messages.
spdlog::logger& whisper_log();
// "dravik_lib::state_machine::new_models": the model catalogue, the cache and downloads.
spdlog::logger& models_log();
// "dravik_lib::state_machine::history": the history.
spdlog::logger& history_log();
// "dravik_lib::state_machine::challenges": the challenges.
spdlog::logger& challenges_log();

// "dravik_lib::state_machine::new_mcp_processor": the MCP processor and the tool rounds.
spdlog::logger& mcp_processor_log();
// "dravik_mcp::client": the MCP client and its transports.
spdlog::logger& mcp_client_log();

// "dravik_lib::state_machine::account": sign-in.
spdlog::logger& account_log();
// "dravik_lib::state_machine::releases": the release notes.
spdlog::logger& releases_log();
// "dravik_lib::state_machine::new_update": update checks, downloads and installs.
spdlog::logger& update_log();

// "dravik_audio_recording": the recorder library.
spdlog::logger& audio_log();

}  // namespace dravik
