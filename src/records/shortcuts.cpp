/*
 * Builds the factory shortcuts and holds the compiled JSON codec for the set.
 */
#include "records/shortcuts_json.h"

#include "json/codec_instance.h"

namespace dravik {

Shortcuts build_default_shortcuts() {
  // Designated initializers must follow the member order of Shortcuts. `switch_language` calls the
  // function that also fills an absent key, so both sources give the same keys.
  return Shortcuts{
      .recording = {"Control", "Space"},
      .close = {"Escape"},
      .personas = {"Control", "Alt", "Space"},
      .screenshot = {"Control", "Shift", "S"},
      .copy_text = {"Control", "Shift", "C"},
      .toggle_minimized = {"Control", "M"},
      .switch_language = default_switch_language_shortcut(),
  };
}

std::vector<std::string> default_switch_language_shortcut() { return {"Control", "Shift", "L"}; }

}  // namespace dravik

DRAVIK_JSON_CODEC_DEFINE(dravik::Shortcuts)
