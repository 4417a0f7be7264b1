#pragma once

// The user's global shortcuts, the language codes of transcription and of the
// interface, and the recorder window's theme.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace dravik {

// Each member lists the key names of one shortcut in the order the shortcut
// names them; the lists are carried as given, empty or odd names included.
struct Shortcuts {
  std::vector<std::string> recording;
  std::vector<std::string> close;
  std::vector<std::string> personas;
  std::vector<std::string> screenshot;
  std::vector<std::string> copy_text;
  std::vector<std::string> toggle_minimized;
  std::vector<std::string> switch_language;

  friend bool operator==(const Shortcuts&, const Shortcuts&) = default;
};

// The factory set: the initial state, `default_shortcuts`, and what a one-key
// persona shortcut is replaced with.
Shortcuts build_default_shortcuts();

// "Control", "Shift", "L": what a stored or received set without
// `switch_language` takes.
std::vector<std::string> default_switch_language_shortcut();

enum class Language {
  Auto,
  Arabic,
  Chinese,
  Dutch,
  English,
  Finnish,
  French,
  German,
  Hindi,
  Italian,
  Japanese,
  Korean,
  Norwegian,
  Polish,
  Portuguese,
  Punjabi,
  Romanian,
  Russian,
  Spanish,
  Swedish,
  Turkish,
  Ukrainian,
  Vietnamese,
};

// The language whose code equals `code` exactly (no trimming, no case folding).
std::optional<Language> language_from_code(std::string_view code);

// "en" then "auto": the preferred languages of a stored state that has none.
std::vector<Language> default_preferred_languages_if_missing();

enum class InterfaceTheme { Light, Dark };

}  // namespace dravik
