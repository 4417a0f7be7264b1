#pragma once

// The three windows as the state describes them, and the recorder window's
// geometry kept in "window_state.json".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "records/languages.h"

namespace dravik {

enum class RecordingWindowMode { Recording, Persona };

namespace recording_window_state {
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct Open {
  RecordingWindowMode mode = RecordingWindowMode::Recording;
  friend bool operator==(const Open&, const Open&) = default;
};
}  // namespace recording_window_state

using RecordingWindowState =
    std::variant<recording_window_state::Closed, recording_window_state::Open>;

enum class WindowVisibility { Closed, Open };

struct RecordingWindowPosition {
  double x = 0;
  double y = 0;

  friend bool operator==(const RecordingWindowPosition&, const RecordingWindowPosition&) = default;
};

struct RecordingWindowContext {
  RecordingWindowState state;
  bool minimized = false;
  // Carried as loaded and written back; the shell places the window from
  // "window_state.json" instead.
  std::optional<RecordingWindowPosition> minimized_position;
  std::optional<RecordingWindowPosition> maximized_position;
  std::optional<InterfaceTheme> theme;

  friend bool operator==(const RecordingWindowContext&, const RecordingWindowContext&) = default;
};

struct RecordingWindowContextDump {
  bool minimized = false;
  std::optional<RecordingWindowPosition> minimized_position;
  std::optional<RecordingWindowPosition> maximized_position;
  // A stored null means no theme; an absent key means Dark.
  std::optional<InterfaceTheme> theme;

  friend bool operator==(const RecordingWindowContextDump&,
                         const RecordingWindowContextDump&) = default;
};

// Who gives the global shortcuts their keys on this desktop: Dravik itself (an X11 grab, the
// desktop's shortcut service, sway's bindings), or the person, binding the trigger command to a
// key in GNOME's keyboard settings (GNOME before 48) or in another compositor's configuration.
// Found at start, never stored.
enum class ShortcutKeyBinding { ByDravik, InGnomeSettings, InCompositorSettings };

struct SettingsWindowContext {
  WindowVisibility state = WindowVisibility::Closed;
  bool open_settings_on_start = false;
  ShortcutKeyBinding shortcut_key_binding = ShortcutKeyBinding::ByDravik;

  friend bool operator==(const SettingsWindowContext&, const SettingsWindowContext&) = default;
};

struct SettingsWindowContextDump {
  bool open_settings_on_start = false;

  friend bool operator==(const SettingsWindowContextDump&,
                         const SettingsWindowContextDump&) = default;
};

struct OnboardingWindowContext {
  WindowVisibility state = WindowVisibility::Closed;
  // The page's route the person has reached in an onboarding not finished yet, where the next
  // start opens it again; none before it was begun and once it was finished.
  std::optional<std::string> route;
  // The local transcription model the person asked to download during the onboarding: it becomes
  // the choice once its download finishes, and until then the earlier choice keeps dictation
  // working. Not stored: a download cut by a quit starts again only when asked for.
  std::optional<std::string> choose_when_downloaded;

  friend bool operator==(const OnboardingWindowContext&, const OnboardingWindowContext&) = default;
};

struct OnboardingWindowContextDump {
  std::optional<std::string> route;

  friend bool operator==(const OnboardingWindowContextDump&,
                         const OnboardingWindowContextDump&) = default;
};

// One size of the recorder window: its size, its position, and the position
// it had before its last move.
struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double x = 0;
  double y = 0;
  double prev_x = 0;
  double prev_y = 0;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct WindowStateCache {
  WindowState maximized_state;
  WindowState minimized_state;

  friend bool operator==(const WindowStateCache&, const WindowStateCache&) = default;
};

inline std::optional<InterfaceTheme> default_recording_window_theme() {
  return InterfaceTheme::Dark;
}
inline bool default_open_settings_on_start() { return true; }
inline ShortcutKeyBinding default_shortcut_key_binding() { return ShortcutKeyBinding::ByDravik; }

}  // namespace dravik
