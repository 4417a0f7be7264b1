#pragma once

// The user's global shortcuts, the language codes of transcription and of the
// interface, and the recorder window's theme.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/api.h"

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
