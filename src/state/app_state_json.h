/*
 * Describes the application state to the JSON codec at compile time: each Record specialization
 * pairs JSON keys with pointers to members, and holds no data or code that runs. The descriptions
 * nest, so AppStateContext leads to UpdateContext, whose state is the UpdateState variant, whose
 * alternatives have Records of their own here. The types of the other contexts are described in
 * the included records headers. The closing macro declares the codec for AppStateContext for
 * writing only, so these descriptions must come before it.
 */
#pragma once

// The JSON form of the whole state.

#include "json/api.h"
#include "records/account_json.h"
#include "records/app_error_json.h"
#include "records/challenges_json.h"
#include "records/conversation_json.h"
#include "records/history_json.h"
#include "records/local_server_json.h"
#include "records/mcp_json.h"
#include "records/models_json.h"
#include "records/permissions_json.h"
#include "records/personas_json.h"
#include "records/releases_json.h"
#include "records/shortcuts_json.h"
#include "records/windows_json.h"
#include "state/app_state.h"

namespace dravik::json {

// An alternative without data: Shape::Unit goes with an empty field tuple, so the name is all
// there is to tell it from the others.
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
  // A Newtype has exactly one field, and its key is the position "0", not the member's name
  // progress. Shape and tuple must be changed together if a second value is ever added.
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
// The variant lists no alternatives here; each one needs its own Record, as above, so a new update
// state means a new specialization too.
template <>
struct VariantEnum<UpdateState> {
  static constexpr std::string_view name = "UpdateState";
  static constexpr EnumForm form = EnumForm::External;
};

template <>
struct Record<UpdateContext> {
  static constexpr std::string_view name = "UpdateContext";
  // The key is text kept apart from the member pointer: renaming the member stops the build here,
  // while a changed key still compiles and alters the JSON the pages see.
  static constexpr auto fields = std::make_tuple(field("state", &UpdateContext::state));
};

template <>
struct Record<Utils> {
  static constexpr std::string_view name = "Utils";
  static constexpr auto fields = std::make_tuple(
      field("recording_timer_ms", &Utils::recording_timer_ms),
      field("recording_window_previous_state", &Utils::recording_window_previous_state));
};

template <>
struct Record<AppStateContext> {
  using S = AppStateContext;
  static constexpr std::string_view name = "AppStateContext";
  // The list is kept by hand. A wrong member pointer fails to compile, but a mistyped key does
  // not, so a new member of the state needs its entry added here with the key spelled as the pages
  // expect.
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
      field("history_context", &S::history_context), field("account_context", &S::account_context),
      field("permissions_context", &S::permissions_context),
      field("challenge_context", &S::challenge_context), field("mcp_context", &S::mcp_context),
      field("releases_context", &S::releases_context));
};

}  // namespace dravik::json

// Instantiated once, in app_state.cpp.
DRAVIK_JSON_CODEC_DECLARE_WRITE_ONLY(dravik::AppStateContext);
