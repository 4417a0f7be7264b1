#pragma once

// The language codes of transcription and of the interface, and the windows' theme.

#include <optional>
#include <string_view>
#include <vector>

namespace dravik {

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
