/*
 * Applies the user's edits to the persona list in the state. The event handler passes each edit to
 * one function, which changes the list in a single update. Entries are identified by id, not by
 * name, so equal names are allowed.
 */
#include "personas/personas_listener.h"

#include <algorithm>

#include "base/uuid.h"
#include "state/state.h"

namespace dravik::personas {
namespace {

const Error kNotFound{"Failed to find persona"};

// The iterator is valid only while the list is unchanged, so it is used within the same update.
auto find_persona(std::vector<Persona>& personas, const std::string& id) {
  return std::find_if(personas.begin(), personas.end(),
                      [&](const Persona& persona) { return persona.id == id; });
}

}  // namespace

void add_persona(const NewPersona& persona) {
  // Values are given by position and must follow the field order of Persona.
  Persona added{new_uuid_v4(),         persona.name,
                persona.system_prompt, persona.description,
                persona.voice_command, persona.paste_on_finish,
                persona.icon,          persona.record_output_audio,
                persona.examples};
  update_state(
      [&](AppStateContext& state) { state.personas_context.personas.push_back(std::move(added)); });
}

void duplicate_persona(const Persona& source) {
  Persona copy = source;
  // Without a new id, later edits by id would reach whichever of the two comes first.
  copy.id = new_uuid_v4();
  // Copying "Editor (Copy)" gives "Editor (Copy) (Copy)".
  copy.name = source.name + " (Copy)";
  update_state(
      [&](AppStateContext& state) { state.personas_context.personas.push_back(std::move(copy)); });
}

// Replaces the whole record at its place in the list, so the caller must supply all fields.
Status update_persona(const Persona& persona) {
  return update_state([&](AppStateContext& state) -> Status {
    auto& personas = state.personas_context.personas;
    auto found = find_persona(personas, persona.id);
    if (found == personas.end()) return kNotFound;
    *found = persona;
    return Ok{};
  });
}

Status delete_persona(const std::string& id) {
  return update_state([&](AppStateContext& state) -> Status {
    auto& personas = state.personas_context.personas;
    auto found = find_persona(personas, id);
    if (found == personas.end()) return kNotFound;
    personas.erase(found);
    return Ok{};
  });
}

Status handle_personas_event(const Event& event, AppHandle&) {
  if (auto* e = std::get_if<events::ActionAddPersona>(&event)) {
    // Adding and duplicating report no failure and end in the Ok below.
    add_persona(e->value);
  } else if (auto* e = std::get_if<events::ActionDuplicatePersona>(&event)) {
    duplicate_persona(e->value);
  } else if (auto* e = std::get_if<events::ActionUpdatePersona>(&event)) {
    return update_persona(e->value);
  } else if (auto* e = std::get_if<events::ActionDeletePersona>(&event)) {
    return delete_persona(e->value);
  }
  return Ok{};
}

}  // namespace dravik::personas
