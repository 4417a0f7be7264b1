/*
 * Describes the model records as JSON: keys paired with member pointers, plus a tagged form for
 * the download state and the endpoint configuration. The main difference between the records lies
 * in what an absent key means. Stored models and endpoints read a missing capability flag as true,
 * a new-model payload reads it as false, and an update payload has no fallback for it.
 * ModelsContextDump goes further and replaces a missing list with the built-in one, which ties
 * reading a dump to the catalogue code and the service API base.
 */
#pragma once

// The JSON forms of the records in records/models.h.

#include "json/api.h"
#include "records/models.h"

namespace dravik::json {

template <>
struct Record<download_state::Idle> {
  // This lower-case name is the value written under the status tag of DownloadState; debug_name
  // keeps the C++ spelling apart from it, so the two can change independently.
  static constexpr std::string_view name = "idle";
  static constexpr std::string_view debug_name = "Idle";
  // The Unit shape goes with the empty field list: the state has no data, so the tag alone tells
  // it.
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<download_state::Downloading> {
  static constexpr std::string_view name = "downloading";
  static constexpr std::string_view debug_name = "Downloading";
  // The struct's initial value of 0 is not declared as a fallback here, so the key is expected
  // whenever the status is "downloading".
  static constexpr auto fields =
      std::make_tuple(field("progress", &download_state::Downloading::progress));
};
template <>
struct Record<download_state::Downloaded> {
  static constexpr std::string_view name = "downloaded";
  static constexpr std::string_view debug_name = "Downloaded";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<download_state::Error> {
  // The tag value and the message key are both spelt "error", as in
  // {"status":"error","error":"disk full"}. They do not clash because the tag sits under "status".
  static constexpr std::string_view name = "error";
  static constexpr std::string_view debug_name = "Error";
  static constexpr auto fields = std::make_tuple(field("error", &download_state::Error::error));
};
template <>
struct VariantEnum<DownloadState> {
  static constexpr std::string_view name = "DownloadState";
  static constexpr EnumForm form = EnumForm::InternallyTagged;
  // The tag shares one object with the fields of the chosen state, so no state may have a field
  // called "status".
  static constexpr std::string_view tag = "status";
};

template <>
struct Record<TranscriptionModel> {
  using T = TranscriptionModel;
  static constexpr std::string_view name = "TranscriptionModel";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("model", &T::model), field("size", &T::size),
                      field("parameters", &T::parameters), field("vram", &T::vram),
                      field("download_state", &T::download_state), field("is_local", &T::is_local),
                      field("speed", &T::speed), field("intelligence", &T::intelligence));
};

template <>
struct Record<VisionModel> {
  using T = VisionModel;
  static constexpr std::string_view name = "VisionModel";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("repository", &T::repository),
                      field("is_local", &T::is_local));
};

template <>
struct Record<model_config::OpenAi> {
  using T = model_config::OpenAi;
  static constexpr std::string_view name = "openai";
  // The api_key field carries the credential mark, which must stay with it when the list is
  // edited. An endpoint stored with neither flag reads as supporting both vision and tools,
  // through model_flag_default.
  static constexpr auto fields =
      std::make_tuple(field("url", &T::url).url(), field("model", &T::model),
                      field("api_key", &T::api_key).credential(),
                      field("supports_vision", &T::supports_vision).or_default(&model_flag_default),
                      field("supports_tools", &T::supports_tools).or_default(&model_flag_default));
};
template <>
struct VariantEnum<ModelConfig> {
  static constexpr std::string_view name = "ModelConfig";
  static constexpr EnumForm form = EnumForm::External;
};

template <>
struct Record<ConversationModel> {
  using T = ConversationModel;
  static constexpr std::string_view name = "ConversationModel";
  // The capability flags exist here and again inside config, and each is read on its own: with
  // supports_tools false at this level and absent in config, the model reads false and its
  // endpoint true.
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("model", &T::model), field("config", &T::config),
      field("repository", &T::repository), field("vision", &T::vision),
      field("supports_tools", &T::supports_tools).or_default(&model_flag_default),
      field("supports_vision", &T::supports_vision).or_default(&model_flag_default),
      field("size", &T::size), field("parameters", &T::parameters), field("vram", &T::vram),
      field("download_state", &T::download_state), field("is_local", &T::is_local),
      field("speed", &T::speed), field("intelligence", &T::intelligence));
};

template <>
struct Record<NewConversationModel> {
  using T = NewConversationModel;
  static constexpr std::string_view name = "NewConversationModel";
  // Absent flags read as false here, the opposite of a stored model, so whoever sends this payload
  // has to name each capability the new model has.
  static constexpr auto fields =
      std::make_tuple(field("model", &T::model), field("url", &T::url).url(),
                      field("api_key", &T::api_key).credential(),
                      field("supports_tools", &T::supports_tools).or_empty(),
                      field("supports_vision", &T::supports_vision).or_empty());
};

template <>
struct Record<UpdateConversationModel> {
  using T = UpdateConversationModel;
  static constexpr std::string_view name = "UpdateConversationModel";
  // original_model travels beside model, so one payload can hold both the old identifier and a new
  // one. Neither flag has a fallback, so an update has to state both.
  static constexpr auto fields = std::make_tuple(
      field("original_model", &T::original_model), field("model", &T::model),
      field("url", &T::url).url(), field("api_key", &T::api_key).credential(),
      field("supports_tools", &T::supports_tools), field("supports_vision", &T::supports_vision));
};

template <>
struct Record<ModelsContext> {
  using T = ModelsContext;
  static constexpr std::string_view name = "ModelsContext";
  static constexpr auto fields =
      std::make_tuple(field("transcription_models", &T::transcription_models),
                      field("conversation_models", &T::conversation_models));
};

template <>
struct Record<ModelsContextDump> {
  using T = ModelsContextDump;
  static constexpr std::string_view name = "ModelsContextDump";
  // Each list falls back by itself: a dump holding only conversation_models keeps those and gets
  // the built-in transcription models. The functions are passed as pointers and run when a dump is
  // read, so built-in endpoints use the service API base set by that time.
  static constexpr auto fields =
      std::make_tuple(field("transcription_models", &T::transcription_models)
                          .or_default(&default_transcription_models_if_missing),
                      field("conversation_models", &T::conversation_models)
                          .or_default(&default_conversation_models_if_missing));
};

}  // namespace dravik::json

// Instantiated once, in models.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::ModelsContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::ModelsContextDump);
DRAVIK_JSON_CODEC_DECLARE(dravik::NewConversationModel);
DRAVIK_JSON_CODEC_DECLARE(dravik::UpdateConversationModel);
