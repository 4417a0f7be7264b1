/*
 * Defines the live state as one value type that can be copied and compared as a whole. Listeners
 * work on copies of it and change the original through update routines, as the shortcuts listener
 * does. Most members have a counterpart in AppStateContextDump, which is what survives a restart;
 * the update status, errors, utils, both default sets and the releases have none there.
 */
#pragma once

// The whole application state as the pages see it.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "records/account.h"
#include "records/app_error.h"
#include "records/challenges.h"
#include "records/conversation.h"
#include "records/history.h"
#include "records/languages.h"
#include "records/local_server.h"
#include "records/mcp.h"
#include "records/models.h"
#include "records/permissions.h"
#include "records/personas.h"
#include "records/releases.h"
#include "records/shortcuts.h"
#include "records/windows.h"

namespace dravik {

namespace update_states {
// The update states without data still need their own equality, because comparing two variants
// requires it of every alternative.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct CheckingForUpdates {
  friend bool operator==(const CheckingForUpdates&, const CheckingForUpdates&) = default;
};
struct UpdateAvailable {
  friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
struct NoUpdateAvailable {
  friend bool operator==(const NoUpdateAvailable&, const NoUpdateAvailable&) = default;
};
struct DownloadingUpdate {
  std::uint64_t progress = 0;
  friend bool operator==(const DownloadingUpdate&, const DownloadingUpdate&) = default;
};
struct UpdateDownloaded {
  friend bool operator==(const UpdateDownloaded&, const UpdateDownloaded&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace update_states

// The self-update status.
using UpdateState = std::variant<update_states::Idle, update_states::CheckingForUpdates,
                                 update_states::UpdateAvailable, update_states::NoUpdateAvailable,
                                 update_states::DownloadingUpdate, update_states::UpdateDownloaded,
                                 update_states::Error>;

struct UpdateContext {
  // Starts as Idle, since a default-constructed variant holds its first alternative.
  UpdateState state;
  friend bool operator==(const UpdateContext&, const UpdateContext&) = default;
};

// The shortcuts listener replaces this struct whole when the recording shortcut is pressed: it
// sets the time and copies the previous window state over from a state copy. A member added here
// must be carried over there too, or each press would reset it.
struct Utils {
  // The last press of the recording shortcut (a system time despite the key).
  std::optional<SystemTime> recording_timer_ms;
  // What the recorder window returns to when a persona selection ends.
  std::optional<RecordingWindowState> recording_window_previous_state;
  friend bool operator==(const Utils&, const Utils&) = default;
};

struct AppStateContext {
  UpdateContext update_context;
  // Appended to at the back, for example when the desktop refuses a shortcut.
  std::vector<AppError> errors;
  Utils utils;
  // Compared by accelerator text with what was last handed to the grab layer, so a pass after an
  // unrelated event leaves these grabs alone.
  Shortcuts shortcuts;
  Shortcuts default_shortcuts;
  // The empty braces value-initialise the languages, so neither starts out indeterminate.
  Language language{};
  Language interface_language{};
  std::vector<Language> preferred_languages;
  std::optional<std::string> input_device;
  std::optional<std::string> transcription_model;
  std::optional<std::string> conversation_model;
  std::optional<Persona> active_persona;
  // Read together with conversation_context to decide whether the close shortcut is held: the
  // recorder must be open and the conversation listening, transcribing or transforming.
  RecordingWindowContext recording_window_context;
  ModelsContext models_context;
  SettingsWindowContext settings_window_context;
  OnboardingWindowContext onboarding_window_context;
  PersonasContext personas_context;
  PersonasContext default_personas_context;
  ConversationContext conversation_context;
  KoboldCppServerContext koboldcpp_server_context;
  HistoryContext history_context;
  AccountContext account_context;
  PermissionsContext permissions_context;
  ChallengeContext challenge_context;
  MCPContext mcp_context;
  ReleasesContext releases_context;

  // Compiled once in app_state.cpp: each of these walks every part of the state, which would
  // cost every file that copies, compares or drops a state.
  AppStateContext();
  AppStateContext(const AppStateContext& other);
  // Being noexcept lets a growing std::vector move states rather than copy them.
  AppStateContext(AppStateContext&& other) noexcept;
  AppStateContext& operator=(const AppStateContext& other);
  AppStateContext& operator=(AppStateContext&& other) noexcept;
  ~AppStateContext();
  friend bool operator==(const AppStateContext&, const AppStateContext&);
};

}  // namespace dravik
