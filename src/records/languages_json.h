/*
 * Tables that tie each language and theme to its JSON text. The language table also serves
 * `language_from_code`, so changing a code here changes both the JSON form and that lookup. The
 * array sizes are deduced from the rows, so an enumerator added without a row still compiles, but
 * its code is not found by the lookup.
 */
#pragma once

// The JSON forms of the enums in records/languages.h.

#include <array>

#include "json/api.h"
#include "records/languages.h"

template <>
struct dravik::json::Enum<dravik::Language> {
  using L = Language;
  using C = EnumCase<Language>;
  static constexpr std::string_view name = "Language";
  // Written as the code; the debug text shows the English name.
  static constexpr std::array cases = {
      C{L::Auto, "auto", "Auto"},           C{L::Arabic, "ar", "Arabic"},
      C{L::Chinese, "zh", "Chinese"},       C{L::Dutch, "nl", "Dutch"},
      C{L::English, "en", "English"},       C{L::Finnish, "fi", "Finnish"},
      C{L::French, "fr", "French"},         C{L::German, "de", "German"},
      C{L::Hindi, "hi", "Hindi"},           C{L::Italian, "it", "Italian"},
      C{L::Japanese, "ja", "Japanese"},     C{L::Korean, "ko", "Korean"},
      C{L::Norwegian, "no", "Norwegian"},   C{L::Polish, "pl", "Polish"},
      C{L::Portuguese, "pt", "Portuguese"}, C{L::Punjabi, "pa", "Punjabi"},
      C{L::Romanian, "ro", "Romanian"},     C{L::Russian, "ru", "Russian"},
      C{L::Spanish, "es", "Spanish"},       C{L::Swedish, "sv", "Swedish"},
      C{L::Turkish, "tr", "Turkish"},       C{L::Ukrainian, "uk", "Ukrainian"},
      C{L::Vietnamese, "vi", "Vietnamese"},
  };
};

template <>
struct dravik::json::Enum<dravik::InterfaceTheme> {
  static constexpr std::string_view name = "InterfaceTheme";
  // These cases give one text each, where a language gives a code and a separate debug name. The
  // capital letter is part of the text.
  static constexpr std::array cases = {
      EnumCase<InterfaceTheme>{InterfaceTheme::Light, "Light"},
      EnumCase<InterfaceTheme>{InterfaceTheme::Dark, "Dark"},
  };
};
