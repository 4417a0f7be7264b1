#pragma once

// The "personas" listener: the interface's edits of the user's persona list.
// Each edit is one state update; the active persona and the built-in list
// are never touched here.

#include <string>

#include "base/result.h"
#include "state/processor.h"

namespace dravik::personas {

Status handle_personas_event(const Event& event, AppHandle& app);

// Appends a persona with a new id.
void add_persona(const NewPersona& persona);
// Appends a copy of `source`, found in the list or not, named "{} (Copy)".
void duplicate_persona(const Persona& source);
// Replace or remove the first persona with that id; "Failed to find persona" when none has it.
Status update_persona(const Persona& persona);
Status delete_persona(const std::string& id);

}  // namespace dravik::personas
