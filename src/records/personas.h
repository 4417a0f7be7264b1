#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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
