#pragma once

// The JSON forms of the records in records/shortcuts.h.

#include "json/api.h"
#include "records/shortcuts.h"

template <>
struct dravik::json::Record<dravik::Shortcuts> {
  using T = Shortcuts;
  static constexpr std::string_view name = "Shortcuts";
  static constexpr auto fields = std::make_tuple(
      field("recording", &T::recording), field("close", &T::close), field("personas", &T::personas),
      field("screenshot", &T::screenshot), field("copy_text", &T::copy_text),
      field("toggle_minimized", &T::toggle_minimized),
      field("switch_language", &T::switch_language)
          .or_default(&dravik::default_switch_language_shortcut));
};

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
  static constexpr std::array cases = {
      EnumCase<InterfaceTheme>{InterfaceTheme::Light, "Light"},
      EnumCase<InterfaceTheme>{InterfaceTheme::Dark, "Dark"},
  };
};

// Instantiated once, in shortcuts.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::Shortcuts);
