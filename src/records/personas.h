#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/api.h"

namespace dravik {

// One example exchange, given to the model as a user question and the
// assistant's answer.
struct PersonaExample {
  std::string question;
  std::string answer;

  friend bool operator==(const PersonaExample&, const PersonaExample&) = default;
};

struct Persona {
  std::string id;
  std::string name;
  std::string system_prompt;
  std::string description;
  std::string voice_command;
  bool paste_on_finish = false;
  // An absent key reads as "sparkle"; null stays without an icon.
  std::optional<std::string> icon;
  bool record_output_audio = false;
  std::vector<PersonaExample> examples;

  friend bool operator==(const Persona&, const Persona&) = default;
};

// A persona as the interface adds it: everything but the id, which is made here.
struct NewPersona {
  std::string name;
  std::string description;
  std::string system_prompt;
  std::string voice_command;
  bool paste_on_finish = false;
  std::string icon;
  bool record_output_audio = false;
  std::vector<PersonaExample> examples;

  friend bool operator==(const NewPersona&, const NewPersona&) = default;
};

struct PersonasContext {
  std::vector<Persona> personas;

  friend bool operator==(const PersonasContext&, const PersonasContext&) = default;
};

struct PersonasContextDump {
  std::vector<Persona> personas;

  friend bool operator==(const PersonasContextDump&, const PersonasContextDump&) = default;
};

// The five built-in personas, a new list on every call.
std::vector<Persona> default_personas();

// What a stored state without personas starts with: the built-in ones.
PersonasContextDump default_personas_if_missing();

// The defaults the readers fill in for absent keys.
inline std::optional<std::string> default_persona_icon() { return std::string("sparkle"); }
inline std::vector<Persona> default_dump_personas() {
  return default_personas_if_missing().personas;
}

}  // namespace dravik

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
  static constexpr auto fields = std::make_tuple(
      field("personas", &PersonasContextDump::personas).or_default(&dravik::default_dump_personas));
};

// Instantiated once, in personas.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::Persona);
DRAVIK_JSON_CODEC_DECLARE(dravik::NewPersona);
DRAVIK_JSON_CODEC_DECLARE(dravik::PersonasContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::PersonasContextDump);
