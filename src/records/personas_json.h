/*
 * Maps the persona records to JSON. Each Record specialization pairs JSON keys with members, and
 * the codecs read and write a record through that table. A key marked `or_default` or `or_empty`
 * may be absent when reading; the other keys have no fallback here. The mapping of PersonaExample
 * is reached through the `examples` lists of Persona and NewPersona.
 */
#pragma once

// The JSON forms of the records in records/personas.h.

#include "json/api.h"
#include "records/personas.h"

template <>
struct dravik::json::Record<dravik::PersonaExample> {
  using T = PersonaExample;
  static constexpr std::string_view name = "PersonaExample";
  static constexpr auto fields =
      std::make_tuple(field("question", &T::question), field("answer", &T::answer));
};

template <>
struct dravik::json::Record<dravik::Persona> {
  using T = Persona;
  static constexpr std::string_view name = "Persona";
  // `icon` needs a function as its default because an empty optional would mean "no icon", which
  // differs from an absent key. `record_output_audio` and `examples` fall back to false and an
  // empty list.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("system_prompt", &T::system_prompt),
      field("description", &T::description), field("voice_command", &T::voice_command),
      field("paste_on_finish", &T::paste_on_finish),
      field("icon", &T::icon).or_default(&dravik::default_persona_icon),
      field("record_output_audio", &T::record_output_audio).or_empty(),
      field("examples", &T::examples).or_empty());
};

template <>
struct dravik::json::Record<dravik::NewPersona> {
  using T = NewPersona;
  static constexpr std::string_view name = "NewPersona";
  // There is no "id" key, as the id is not the sender's to choose. Unlike in Persona, `icon` is a
  // plain string without a default; only `examples` may be left out.
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("description", &T::description),
      field("system_prompt", &T::system_prompt), field("voice_command", &T::voice_command),
      field("paste_on_finish", &T::paste_on_finish), field("icon", &T::icon),
      field("record_output_audio", &T::record_output_audio),
      field("examples", &T::examples).or_empty());
};

template <>
struct dravik::json::Record<dravik::PersonasContext> {
  static constexpr std::string_view name = "PersonasContext";
  static constexpr auto fields = std::make_tuple(field("personas", &PersonasContext::personas));
};

template <>
struct dravik::json::Record<dravik::PersonasContextDump> {
  static constexpr std::string_view name = "PersonasContextDump";
  // The default stands in for an absent key only, so a stored empty list stays empty instead of
  // bringing the built-in personas back.
  static constexpr auto fields = std::make_tuple(
      field("personas", &PersonasContextDump::personas).or_default(&dravik::default_dump_personas));
};

// Instantiated once, in personas.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::Persona);
DRAVIK_JSON_CODEC_DECLARE(dravik::NewPersona);
DRAVIK_JSON_CODEC_DECLARE(dravik::PersonasContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::PersonasContextDump);
