#pragma once

// Every command a page can call, in registration order: X(Id, "name", Arguments, Answer).
// The handlers register under these names (ipc_command_name), and the pages' types of each
// call's arguments and answer are generated from the types named here.
#define DRAVIK_IPC_COMMANDS(X)                                                               \
  X(Event, "event", EventArguments, Nothing)                                                 \
  X(CheckOnline, "check_online", NoArguments, bool)                                          \
  X(GetAudioDevices, "get_audio_devices", NoArguments, std::vector<std::string>)             \
  X(GetNewAppState, "get_new_app_state", NoArguments, AppStateContext)                       \
  X(ListenForAudioData, "listen_for_audio_data", ChannelArguments<AudioBlock>, Nothing)      \
  X(SubscribeToNewAppState, "subscribe_to_new_app_state", ChannelArguments<AppStateMessage>, \
    Nothing)                                                                                 \
  X(AppVersion, "plugin:app|version", NoArguments, std::string)                              \
  X(ReadFile, "plugin:fs|read_file", ReadFileArguments, std::vector<std::uint8_t>)           \
  X(OpenUrl, "plugin:opener|open_url", OpenUrlArguments, Nothing)                            \
  X(OpenPath, "plugin:opener|open_path", OpenPathArguments, Nothing)                         \
  X(StartDragging, "plugin:window|start_dragging", NoArguments, Nothing)                     \
  X(ToggleMaximize, "plugin:window|internal_toggle_maximize", NoArguments, Nothing)          \
  X(CrashEnvelope, "plugin:crash-report|envelope", EnvelopeArguments, Nothing)               \
  X(CrashBreadcrumb, "plugin:crash-report|breadcrumb", BreadcrumbArguments, Nothing)
