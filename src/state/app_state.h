#pragma once

// The whole application state as the pages see it, and the messages that
// carry it to a state subscription.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/api.h"
#include "json/app_error.h"
#include "records/local_server.h"
#include "records/account.h"
#include "records/challenges.h"
#include "records/conversation.h"
#include "records/history.h"
#include "records/mcp.h"
#include "records/models.h"
#include "records/permissions.h"
#include "records/personas.h"
#include "records/releases.h"
#include "records/shortcuts.h"
#include "records/windows.h"

namespace dravik {

namespace update_states {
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
using UpdateState =
    std::variant<update_states::Idle, update_states::CheckingForUpdates,
                 update_states::UpdateAvailable, update_states::NoUpdateAvailable,
                 update_states::DownloadingUpdate, update_states::UpdateDownloaded,
                 update_states::Error>;

struct UpdateContext {
  UpdateState state;
  friend bool operator==(const UpdateContext&, const UpdateContext&) = default;
};

struct Utils {
  // The last press of the recording shortcut (a system time despite the key).
  std::optional<json::SystemTime> recording_timer_ms;
  // What the recorder window returns to when a persona selection ends.
  std::optional<RecordingWindowState> recording_window_previous_state;
  friend bool operator==(const Utils&, const Utils&) = default;
};

struct AppStateContext {
  UpdateContext update_context;
  std::vector<AppError> errors;
  Utils utils;
  Shortcuts shortcuts;
  Shortcuts default_shortcuts;
  Language language{};
  Language interface_language{};
  std::vector<Language> preferred_languages;
  std::optional<std::string> input_device;
  std::optional<std::string> transcription_model;
  std::optional<std::string> conversation_model;
  std::optional<Persona> active_persona;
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

  friend bool operator==(const AppStateContext&, const AppStateContext&) = default;
};

// One RFC 6902 operation of a Patch message.
enum class PatchOp { Add, Remove, Replace, Move, Copy, Test };

struct PatchOperation {
  PatchOp op = PatchOp::Add;
  std::string path;                     // a JSON Pointer into the state's value
  std::string from;                     // move and copy only
  nlohmann::json value;                 // add, replace and test only

  friend bool operator==(const PatchOperation&, const PatchOperation&) = default;
};

namespace app_state_message {
struct FullState {
  AppStateContext state;
};
struct Patch {
  std::vector<PatchOperation> operations;
};
}  // namespace app_state_message

using AppStateMessage = std::variant<app_state_message::FullState, app_state_message::Patch>;

// {"FullState":{...}} or {"Patch":[...]}: one channel message.
Result<std::string> app_state_message_to_text(const AppStateMessage& message);

}  // namespace dravik

namespace dravik::json {

template <>
struct Record<update_states::Idle> {
  static constexpr std::string_view name = "Idle";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<update_states::CheckingForUpdates> {
  static constexpr std::string_view name = "CheckingForUpdates";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<update_states::UpdateAvailable> {
  static constexpr std::string_view name = "UpdateAvailable";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<update_states::NoUpdateAvailable> {
  static constexpr std::string_view name = "NoUpdateAvailable";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<update_states::DownloadingUpdate> {
  static constexpr std::string_view name = "DownloadingUpdate";
  static constexpr Shape shape = Shape::Newtype;
  static constexpr auto fields =
      std::make_tuple(field("0", &update_states::DownloadingUpdate::progress));
};
template <>
struct Record<update_states::UpdateDownloaded> {
  static constexpr std::string_view name = "UpdateDownloaded";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<update_states::Error> {
  static constexpr std::string_view name = "Error";
  static constexpr Shape shape = Shape::Newtype;
  static constexpr auto fields = std::make_tuple(field("0", &update_states::Error::message));
};
template <>
struct VariantEnum<UpdateState> {
  static constexpr std::string_view name = "UpdateState";
  static constexpr EnumForm form = EnumForm::External;
};

template <>
struct Record<UpdateContext> {
  static constexpr std::string_view name = "UpdateContext";
  static constexpr auto fields = std::make_tuple(field("state", &UpdateContext::state));
};

template <>
struct Record<Utils> {
  static constexpr std::string_view name = "Utils";
  static constexpr auto fields =
      std::make_tuple(field("recording_timer_ms", &Utils::recording_timer_ms),
                      field("recording_window_previous_state",
                            &Utils::recording_window_previous_state));
};

template <>
struct Record<AppStateContext> {
  using S = AppStateContext;
  static constexpr std::string_view name = "AppStateContext";
  static constexpr auto fields = std::make_tuple(
      field("update_context", &S::update_context), field("errors", &S::errors),
      field("utils", &S::utils), field("shortcuts", &S::shortcuts),
      field("default_shortcuts", &S::default_shortcuts), field("language", &S::language),
      field("interface_language", &S::interface_language),
      field("preferred_languages", &S::preferred_languages),
      field("input_device", &S::input_device),
      field("transcription_model", &S::transcription_model),
      field("conversation_model", &S::conversation_model),
      field("active_persona", &S::active_persona),
      field("recording_window_context", &S::recording_window_context),
      field("models_context", &S::models_context),
      field("settings_window_context", &S::settings_window_context),
      field("onboarding_window_context", &S::onboarding_window_context),
      field("personas_context", &S::personas_context),
      field("default_personas_context", &S::default_personas_context),
      field("conversation_context", &S::conversation_context),
      field("koboldcpp_server_context", &S::koboldcpp_server_context),
      field("history_context", &S::history_context),
      field("account_context", &S::account_context),
      field("permissions_context", &S::permissions_context),
      field("challenge_context", &S::challenge_context), field("mcp_context", &S::mcp_context),
      field("releases_context", &S::releases_context));
};

}  // namespace dravik::json

// Instantiated once, in app_state.cpp.
DRAVIK_JSON_CODEC_DECLARE_WRITE_ONLY(dravik::AppStateContext);
