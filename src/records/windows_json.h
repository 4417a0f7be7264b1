/*
 * Maps the window records to JSON and reads the recorder window's saved geometry from text. Each
 * of the three windows has a live context and a smaller Dump for storage; what the Dump leaves
 * out, such as whether the window is open, is not stored with it. The Dumps carry fallbacks for
 * keys that may be absent, while the live contexts have just one. Enum tables give the text of
 * each enumerator, and the context records use them through their members.
 */
#pragma once

// The JSON forms of the records in records/windows.h.

#include "json/api.h"
#include "records/languages_json.h"
#include "records/windows.h"

namespace dravik::json {

template <>
struct Enum<RecordingWindowMode> {
  static constexpr std::string_view name = "RecordingWindowMode";
  // The text is spelled out apart from the enumerator, so renaming an enumerator leaves the JSON
  // as it is, while a new one needs its own case here.
  static constexpr std::array cases = {
      EnumCase<RecordingWindowMode>{RecordingWindowMode::Recording, "Recording"},
      EnumCase<RecordingWindowMode>{RecordingWindowMode::Persona, "Persona"},
  };
};

template <>
struct Record<recording_window_state::Closed> {
  static constexpr std::string_view name = "Closed";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<recording_window_state::Open> {
  static constexpr std::string_view name = "Open";
  // Open wraps a single value, its mode, so the field goes by its position "0" and not by a member
  // name. Closed carries nothing and is a Unit with no fields.
  static constexpr Shape shape = Shape::Newtype;
  static constexpr auto fields = std::make_tuple(field("0", &recording_window_state::Open::mode));
};
// No cases are listed here: the alternatives are described by the Records of Closed and Open,
// which therefore have to be specialized above.
template <>
struct VariantEnum<RecordingWindowState> {
  static constexpr std::string_view name = "RecordingWindowState";
  static constexpr EnumForm form = EnumForm::External;
};

template <>
struct Enum<WindowVisibility> {
  static constexpr std::string_view name = "WindowVisibility";
  static constexpr std::array cases = {
      EnumCase<WindowVisibility>{WindowVisibility::Closed, "Closed"},
      EnumCase<WindowVisibility>{WindowVisibility::Open, "Open"},
  };
};

template <>
struct Record<RecordingWindowPosition> {
  static constexpr std::string_view name = "RecordingWindowPosition";
  static constexpr auto fields = std::make_tuple(field("x", &RecordingWindowPosition::x),
                                                 field("y", &RecordingWindowPosition::y));
};

template <>
struct Record<RecordingWindowContext> {
  using T = RecordingWindowContext;
  static constexpr std::string_view name = "RecordingWindowContext";
  // `state` appears only in this live form. The positions and the theme are optionals, so null
  // stands for a value that is not set.
  static constexpr auto fields = std::make_tuple(
      field("state", &T::state), field("minimized", &T::minimized),
      field("minimized_position", &T::minimized_position),
      field("maximized_position", &T::maximized_position), field("theme", &T::theme));
};

template <>
struct Record<RecordingWindowContextDump> {
  using T = RecordingWindowContextDump;
  static constexpr std::string_view name = "RecordingWindowContextDump";
  // The positions have no default, so the array form must carry them.
  static constexpr auto fields =
      std::make_tuple(field("minimized", &T::minimized).or_empty(),
                      field("minimized_position", &T::minimized_position),
                      field("maximized_position", &T::maximized_position),
                      field("theme", &T::theme).or_default(&default_recording_window_theme));
};

template <>
struct Enum<ShortcutKeyBinding> {
  using E = ShortcutKeyBinding;
  static constexpr std::string_view name = "ShortcutKeyBinding";
  static constexpr std::array cases = {
      EnumCase<E>{E::ByDravik, "ByDravik"}, EnumCase<E>{E::InGnomeSettings, "InGnomeSettings"},
      EnumCase<E>{E::InCompositorSettings, "InCompositorSettings"}};
};

template <>
struct Record<SettingsWindowContext> {
  using T = SettingsWindowContext;
  static constexpr std::string_view name = "SettingsWindowContext";
  // The fallback ByDravik matches the member's own initial value. The stored form has no such key,
  // because the binding is found anew at each start.
  static constexpr auto fields = std::make_tuple(
      field("state", &T::state), field("open_settings_on_start", &T::open_settings_on_start),
      field("shortcut_key_binding", &T::shortcut_key_binding)
          .or_default(&default_shortcut_key_binding));
};

template <>
struct Record<SettingsWindowContextDump> {
  using T = SettingsWindowContextDump;
  static constexpr std::string_view name = "SettingsWindowContextDump";
  // An absent key reads as true, although the member itself starts as false. A default-constructed
  // dump and one read from an empty object therefore differ: the first leaves the settings closed
  // on start, the second opens them.
  static constexpr auto fields =
      std::make_tuple(field("open_settings_on_start", &T::open_settings_on_start)
                          .or_default(&default_open_settings_on_start));
};

template <>
struct Record<OnboardingWindowContext> {
  using T = OnboardingWindowContext;
  static constexpr std::string_view name = "OnboardingWindowContext";
  // `choose_when_downloaded` is in this form but not in the dump, so a pending choice ends with
  // the process while `route` can outlive it.
  static constexpr auto fields =
      std::make_tuple(field("state", &T::state), field("route", &T::route),
                      field("choose_when_downloaded", &T::choose_when_downloaded));
};

template <>
struct Record<OnboardingWindowContextDump> {
  static constexpr std::string_view name = "OnboardingWindowContextDump";
  // Absent from what earlier versions stored.
  static constexpr auto fields =
      std::make_tuple(field("route", &OnboardingWindowContextDump::route).or_empty());
};

template <>
struct Record<WindowState> {
  using T = WindowState;
  static constexpr std::string_view name = "WindowState";
  // None of the six keys has a fallback. Width and height are unsigned 32-bit integers, whereas
  // the positions are doubles and may be negative, as on a screen left of the main one.
  static constexpr auto fields =
      std::make_tuple(field("width", &T::width), field("height", &T::height), field("x", &T::x),
                      field("y", &T::y), field("prev_x", &T::prev_x), field("prev_y", &T::prev_y));
};

template <>
struct Record<WindowStateCache> {
  using T = WindowStateCache;
  static constexpr std::string_view name = "WindowStateCache";
  static constexpr auto fields = std::make_tuple(field("maximized_state", &T::maximized_state),
                                                 field("minimized_state", &T::minimized_state));
};

}  // namespace dravik::json

// Instantiated once, in windows.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::RecordingWindowContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::RecordingWindowContextDump);
DRAVIK_JSON_CODEC_DECLARE(dravik::SettingsWindowContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::SettingsWindowContextDump);
DRAVIK_JSON_CODEC_DECLARE(dravik::OnboardingWindowContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::OnboardingWindowContextDump);

namespace dravik {

// Reads the whole text of "window_state.json"; errors carry " at line L column C".
inline Result<WindowStateCache> window_state_cache_from_json(std::string_view text) {
  // A failed read comes back as the error of the Result, so the caller has to check it before
  // using the geometry. WindowStateCache is not among the codecs declared above.
  return json::from_text<WindowStateCache>(text);
}

}  // namespace dravik
