#pragma once

// The recorder window: the listener "recording_window" that opens, closes,
// places and resizes it and switches it between recording and persona picking;
// persona cycling; and the tracking of its geometry for "window_state.json".

#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"
#include "records/personas.h"
#include "records/windows.h"
#include "state/processor.h"

namespace dravik {

inline constexpr const char* kRecorderWindowLabel = "recorder";
inline constexpr const char* kRecorderWindowTitle = "Dravik";

Status handle_recording_window_event(const Event& event, AppHandle& app);

// One step of persona cycling: none, first, second, ..., last, none. An active
// persona no longer in the list counts as the first; an empty list keeps `active`.
std::optional<Persona> next_active_persona(const std::vector<Persona>& personas,
                                           const std::optional<Persona>& active);

// Where the recorder goes: the remembered position, rounded, when the window
// of `size` lies wholly on one monitor (the first that fits); else none (centre).
std::optional<platform::PhysicalPosition> recorder_position_on_monitors(
    RecordingWindowPosition position, platform::PhysicalSize size,
    const std::vector<platform::MonitorInfo>& monitors);

// Main thread: records the moves and resizes of the visible, not minimised
// recorder into the slot of its current size.
void on_recorder_window_event(AppHandle& app, const platform::WindowEvent& event);

}  // namespace dravik
