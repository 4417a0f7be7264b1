#pragma once

// Switching persona by voice: a transcript that begins with a persona's voice command makes
// that persona active, starts a fresh conversation for it, and the rest of the transcript is
// what gets transformed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/personas.h"

namespace dravik::conversation {

// The comparison form: NFC, full Unicode lower case, then without spaces, full stops and commas.
std::string normalize_voice_text(std::string_view text);

// The first persona, in list order, whose non-blank voice command begins the transcript.
std::optional<Persona> find_voice_command_persona(std::string_view transcript,
                                                  const std::vector<Persona>& personas);

// The transcript with the spoken command cut off its front; the whole transcript when the
// command's words cannot be found there word for word.
std::string cut_voice_command(std::string_view transcript, std::string_view voice_command);

// Applies the voice command to a transcript: on a match the persona becomes active, the
// conversation is emptied, ActionChangePersonaByVoice is posted, and the cut text returned.
std::string apply_voice_command(std::string transcript, const std::vector<Persona>& personas);

}  // namespace dravik::conversation
