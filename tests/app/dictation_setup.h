#pragma once

// What a whole dictation through the real `dravik` needs in its fresh home: the generated
// whisper model under the built-in "Whisper Tiny" entry, a stored state past onboarding, and
// a look at the recording the app writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/personas.h"

namespace dravik::testing {

// The chained model under the built-in "Whisper Tiny" entry, in the hub's cache layout.
void place_tiny_model();

// A persona whose answer is pasted: "Turn the dictation into a letter."
Persona writer_persona();

// The stored state the app starts with: onboarding done, the test PulseAudio's first
// microphone, the transcription model, a conversation model, a signed-in account and, when
// given, an active persona. No window opens at start: it would take the keyboard focus.
void write_dictation_state(const std::filesystem::path& data_dir,
                           const std::optional<Persona>& persona,
                           const std::string& transcription_model = "ggml-tiny.bin");

// The stored state of write_dictation_state with a persona list of these names, at least one
// (each its name as its id, the writer's prompt), the first one active.
void write_persona_state(const std::filesystem::path& data_dir,
                         const std::vector<std::string>& names);

// The id of the active persona in the state the app saved in `data_dir`, once it is `id`
// (within 10 s); what it is otherwise ("" for none).
std::string saved_active_persona(const std::filesystem::path& data_dir, const std::string& id);

// Holds the recording shortcut (Ctrl+Space) while `speech` plays into the test microphone and
// lets go once over a second of sound is in the app's recording in `audio_dir`; the failures say
// what did not happen.
void dictate_holding_shortcut(const std::filesystem::path& audio_dir,
                              const std::filesystem::path& speech);

// The microphone's recording in the app's audio folder, once there is one.
std::optional<std::filesystem::path> recording_file(const std::filesystem::path& audio_dir);
std::uintmax_t size_of(const std::filesystem::path& file);

}  // namespace dravik::testing
