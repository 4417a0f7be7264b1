/*
 * Maps the shortcut set to JSON, one key for each list of key names.
 */
#pragma once

// The JSON forms of the records in records/shortcuts.h.

#include "json/api.h"
#include "records/shortcuts.h"

template <>
struct dravik::json::Record<dravik::Shortcuts> {
  using T = Shortcuts;
  static constexpr std::string_view name = "Shortcuts";
  // Only `switch_language` has a fallback: a set without it still reads and gets Control, Shift,
  // L. The six other keys have none, and an empty list that is present is kept.
  static constexpr auto fields = std::make_tuple(
      field("recording", &T::recording), field("close", &T::close), field("personas", &T::personas),
      field("screenshot", &T::screenshot), field("copy_text", &T::copy_text),
      field("toggle_minimized", &T::toggle_minimized),
      field("switch_language", &T::switch_language)
          .or_default(&dravik::default_switch_language_shortcut));
};

// Instantiated once, in shortcuts.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::Shortcuts);
