/*
 * Pins the JSON behaviour of the shortcut lists, the language codes and the interface theme: their
 * defaults, the exact text they write, their debug text and the exact error for each bad input.
 * Most tests are tables of ReadCase rows run through the shared helpers, by value or by text. The
 * two routes differ on purpose in the expectations: text keeps repeated keys and reports
 * positions, while a parsed value has sorted, unique keys and no positions.
 */
#include <gtest/gtest.h>

#include "records/languages_json.h"
#include "records/read_table.h"
#include "records/shortcuts_json.h"

namespace dravik {
namespace {

using testing::ReadCase;
using Keys = std::vector<std::string>;

// Compact text with the members in declaration order. It serves both as the expected output and as
// an input, so it has to match the writer byte for byte, without added white space.
constexpr const char* kFactoryText =
    R"({"recording":["Control","Space"],"close":["Escape"],"personas":["Control","Alt","Space"],)"
    R"("screenshot":["Control","Shift","S"],"copy_text":["Control","Shift","C"],)"
    R"("toggle_minimized":["Control","M"],"switch_language":["Control","Shift","L"]})";

TEST(Shortcuts, FactorySet) {
  const Shortcuts s = build_default_shortcuts();
  // The rows point into `s`, which must stay alive while they are used.
  const std::pair<const Keys*, Keys> rows[] = {
      {&s.recording, {"Control", "Space"}},
      {&s.close, {"Escape"}},
      {&s.personas, {"Control", "Alt", "Space"}},
      {&s.screenshot, {"Control", "Shift", "S"}},
      {&s.copy_text, {"Control", "Shift", "C"}},
      {&s.toggle_minimized, {"Control", "M"}},
      {&s.switch_language, {"Control", "Shift", "L"}},
  };
  for (const auto& [member, keys] : rows) EXPECT_EQ(*member, keys);
  // The reader fills in this same list when `switch_language` is absent, so it has to agree with
  // the factory set.
  EXPECT_EQ(default_switch_language_shortcut(), (Keys{"Control", "Shift", "L"}));
}

TEST(Shortcuts, TextKeepsDeclarationOrderValueSortsKeys) {
  const Shortcuts s = build_default_shortcuts();
  EXPECT_EQ(*json::to_text(s), kFactoryText);
  // nlohmann::json keeps object keys sorted by default, so `close` comes first here although
  // `recording` is declared first. The reader finds members by key, so both orders read back to
  // the same record.
  EXPECT_EQ(json::value_to_text(*json::to_value(s)),
            R"({"close":["Escape"],"copy_text":["Control","Shift","C"],)"
            R"("personas":["Control","Alt","Space"],"recording":["Control","Space"],)"
            R"("screenshot":["Control","Shift","S"],"switch_language":["Control","Shift","L"],)"
            R"("toggle_minimized":["Control","M"]})");
  EXPECT_EQ(*json::from_value<Shortcuts>(*json::to_value(s)), s);
  EXPECT_EQ(*json::from_text<Shortcuts>(kFactoryText), s);
  EXPECT_EQ(json::debug_text(s),
            "Shortcuts { recording: [\"Control\", \"Space\"], close: [\"Escape\"], "
            "personas: [\"Control\", \"Alt\", \"Space\"], screenshot: [\"Control\", \"Shift\", "
            "\"S\"], copy_text: [\"Control\", \"Shift\", \"C\"], toggle_minimized: [\"Control\", "
            "\"M\"], switch_language: [\"Control\", \"Shift\", \"L\"] }");
}

TEST(Shortcuts, ReaderTable) {
  // Missing members are reported in declaration order: `{}` names `recording`, and the row lacking
  // both `close` and `personas` names `close`. Only `switch_language` has a default, and only for
  // an absent key; an explicit null is an error. In the array form the position picks the member,
  // so six lists are enough and the seventh takes its default, while five fail with a message that
  // still asks for 7. Keys are matched by exact case, which is why `Recording` is skipped even
  // though its value is a number.
  const ReadCase cases[] = {
      {kFactoryText, nullptr},
      // no switch_language: the default list, written back as the seventh member
      {R"({"recording":["A"],"close":[],"personas":[],"screenshot":[],"copy_text":[],)"
       R"("toggle_minimized":[]})",
       nullptr,
       R"({"recording":["A"],"close":[],"personas":[],"screenshot":[],"copy_text":[],)"
       R"("toggle_minimized":[],"switch_language":["Control","Shift","L"]})"},
      // empty lists, repeated and odd names are carried as given; other keys are skipped
      {R"({"recording":[],"close":["X","X"],"personas":["Hyper"],"screenshot":[],"copy_text":[],)"
       R"("toggle_minimized":[],"switch_language":[],"Recording":5,"extra":{"a":[1]}})",
       nullptr,
       R"({"recording":[],"close":["X","X"],"personas":["Hyper"],"screenshot":[],"copy_text":[],)"
       R"("toggle_minimized":[],"switch_language":[]})"},
      {R"({})", "missing field `recording`"},
      {R"({"recording":[],"screenshot":[],"copy_text":[],"toggle_minimized":[]})",
       "missing field `close`"},
      {R"({"recording":[],"close":[],"personas":[],"screenshot":[],"copy_text":[]})",
       "missing field `toggle_minimized`"},
      // a bad value is reported before a missing member
      {R"({"toggle_minimized":"M"})", "invalid type: string \"M\", expected a sequence"},
      {R"({"recording":["A",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"recording":null})", "invalid type: null, expected a sequence"},
      {R"({"recording":[],"close":[],"personas":[],"screenshot":[],"copy_text":[],)"
       R"("toggle_minimized":[],"switch_language":null})",
       "invalid type: null, expected a sequence"},
      // array form
      {R"([["A"],[],[],[],[],[],["B"]])", nullptr,
       R"({"recording":["A"],"close":[],"personas":[],"screenshot":[],"copy_text":[],)"
       R"("toggle_minimized":[],"switch_language":["B"]})"},
      {R"([["A"],[],[],[],[],[]])", nullptr,
       R"({"recording":["A"],"close":[],"personas":[],"screenshot":[],"copy_text":[],)"
       R"("toggle_minimized":[],"switch_language":["Control","Shift","L"]})"},
      {R"([[],[],[],[],[]])", "invalid length 5, expected struct Shortcuts with 7 elements"},
      {R"([])", "invalid length 0, expected struct Shortcuts with 7 elements"},
      {R"([[],[],[],[],[],[],[],[]])", "invalid length 8, expected fewer elements in array"},
      {R"("Control")", "invalid type: string \"Control\", expected struct Shortcuts"},
      {R"(null)", "invalid type: null, expected struct Shortcuts"},
  };
  testing::check_value_reads<Shortcuts>(cases);
}

// Only JSON text can repeat a key; the text reader refuses it, with a position.
TEST(Shortcuts, TextReaderTable) {
  // The column is that of the last character consumed. For the repeated `close` it is 51, the
  // closing quote of the second key, so the key is refused before its value is read and before the
  // missing members are noticed. A map in place of a list is reported at column 24, the colon
  // before it. An eighth list gives `trailing characters` here, where the value reader, which
  // knows the full length, says `invalid length 8`.
  const ReadCase cases[] = {
      {R"({"recording":[],"close":["A"],"personas":[],"close":["B"]})",
       "duplicate field `close` at line 1 column 51"},
      {"{\n  \"recording\": [],\n  \"close\": []\n}",
       "missing field `personas` at line 4 column 1"},
      {R"({"recording":[],"close":{}})",
       "invalid type: map, expected a sequence at line 1 column 24"},
      {R"([[],[],[],[],[],[],[],[]])", "trailing characters at line 1 column 23"},
      {R"([[],[],[],[],[]])",
       "invalid length 5, expected struct Shortcuts with 7 elements at line 1 column 16"},
  };
  testing::check_text_reads<Shortcuts>(cases);
  // In a value the last of the repeated keys has already won.
  auto v = json::from_value<Shortcuts>(nlohmann::json::parse(
      R"({"recording":[],"close":["A"],"personas":[],"close":["B"],"screenshot":[],)"
      R"("copy_text":[],"toggle_minimized":[]})"));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->close, Keys{"B"});
}

// One language with the code used for it in JSON and the name that debug text prints.
struct LanguageRow {
  Language value;
  const char* code;
  const char* debug;
};

// The rows must follow the declaration order of the enum, because the test compares each enum
// value with its row index. A new language needs a row at its own place and an entry in kCodeList.
constexpr LanguageRow kLanguages[] = {
    {Language::Auto, "auto", "Auto"},           {Language::Arabic, "ar", "Arabic"},
    {Language::Chinese, "zh", "Chinese"},       {Language::Dutch, "nl", "Dutch"},
    {Language::English, "en", "English"},       {Language::Finnish, "fi", "Finnish"},
    {Language::French, "fr", "French"},         {Language::German, "de", "German"},
    {Language::Hindi, "hi", "Hindi"},           {Language::Italian, "it", "Italian"},
    {Language::Japanese, "ja", "Japanese"},     {Language::Korean, "ko", "Korean"},
    {Language::Norwegian, "no", "Norwegian"},   {Language::Polish, "pl", "Polish"},
    {Language::Portuguese, "pt", "Portuguese"}, {Language::Punjabi, "pa", "Punjabi"},
    {Language::Romanian, "ro", "Romanian"},     {Language::Russian, "ru", "Russian"},
    {Language::Spanish, "es", "Spanish"},       {Language::Swedish, "sv", "Swedish"},
    {Language::Turkish, "tr", "Turkish"},       {Language::Ukrainian, "uk", "Ukrainian"},
    {Language::Vietnamese, "vi", "Vietnamese"},
};

TEST(Language, EveryCodeWritesReadsAndPrints) {
  // Catches a language that was added to the JSON cases but not to this table, which the loop
  // alone would pass over.
  ASSERT_EQ(json::Enum<Language>::cases.size(), std::size(kLanguages));
  for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
    const auto& row = kLanguages[i];
    // declaration order is the table's
    EXPECT_EQ(static_cast<std::size_t>(row.value), i) << row.code;
    // The text form of a code includes the JSON quotes. The value form and language_from_code work
    // on the bare code.
    const std::string quoted = "\"" + std::string(row.code) + "\"";
    EXPECT_EQ(*json::to_text(row.value), quoted);
    EXPECT_EQ(*json::to_value(row.value), row.code);
    EXPECT_EQ(*json::from_text<Language>(quoted), row.value);
    EXPECT_EQ(json::debug_text(row.value), row.debug);
    EXPECT_EQ(language_from_code(row.code), row.value);
  }
}

// The tail of the unknown-variant message, with the codes in the same order as kLanguages.
constexpr const char* kCodeList =
    "one of `auto`, `ar`, `zh`, `nl`, `en`, `fi`, `fr`, `de`, `hi`, `it`, `ja`, `ko`, `no`, "
    "`pl`, `pt`, `pa`, `ro`, `ru`, `es`, `sv`, `tr`, `uk`, `vi`";

TEST(Language, ReaderTable) {
  // Starts with the backtick that closes the rejected name, so that a message is a prefix, the
  // name and this tail. For the empty string the result has two backticks side by side.
  const std::string unknown = std::string("`, expected ") + kCodeList;
  // The rows below keep raw pointers from c_str(), so these strings must outlive both tables.
  const std::string messages[] = {"unknown variant `EN" + unknown,
                                  "unknown variant `en-US" + unknown,
                                  "unknown variant `English" + unknown,
                                  "unknown variant `" + unknown, "unknown variant `xx" + unknown};
  // A variant without data may also be written as a map with one key and a null value; it is
  // written back as the plain string. Two keys are refused even when both are known codes, and so
  // is a value other than null.
  const ReadCase cases[] = {
      {R"("en")", nullptr},
      {R"("auto")", nullptr},
      {R"({"en":null})", nullptr, R"("en")"},
      {R"("EN")", messages[0].c_str()},
      {R"("en-US")", messages[1].c_str()},
      {R"("English")", messages[2].c_str()},
      {R"("")", messages[3].c_str()},
      {R"({"en":1})", "invalid type: integer `1`, expected unit"},
      {R"({"en":null,"de":null})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  testing::check_value_reads<Language>(cases);

  // Order and repeats in a list are kept. Reading stops at the first bad element, so `xx` is
  // reported and the equally unknown `EN` after it is not.
  const ReadCase lists[] = {
      {R"(["en","en","auto"])", nullptr},
      {R"([])", nullptr},
      {R"(["en","xx","EN"])", messages[4].c_str()},
      {R"("en")", "invalid type: string \"en\", expected a sequence"},
  };
  testing::check_value_reads<std::vector<Language>>(lists);
  EXPECT_EQ(json::debug_text(std::vector<Language>{Language::English, Language::Auto}),
            "[English, Auto]");
}

TEST(Language, FromCodeIsExact) {
  // The lookup neither folds case nor trims spaces nor drops a region suffix: `EN`, `auto ` and
  // `en-US` all give no language instead of a near match.
  const std::pair<const char*, std::optional<Language>> rows[] = {
      {"auto", Language::Auto},  {"vi", Language::Vietnamese}, {"EN", std::nullopt},
      {"auto ", std::nullopt},   {" en", std::nullopt},        {"", std::nullopt},
      {"English", std::nullopt}, {"en-US", std::nullopt},
  };
  for (const auto& [code, expected] : rows) EXPECT_EQ(language_from_code(code), expected) << code;
}

TEST(Language, PreferredLanguagesDefault) {
  // The comparison covers order as well as content: English first, then Auto.
  EXPECT_EQ(default_preferred_languages_if_missing(),
            (std::vector<Language>{Language::English, Language::Auto}));
}

TEST(InterfaceTheme, ReaderTable) {
  // The theme is stored under its capitalised variant name, unlike the lower-case language codes,
  // so `dark` is refused. With two variants the message joins them with `or` instead of listing
  // them after `one of`.
  const ReadCase cases[] = {
      {R"("Dark")", nullptr},
      {R"("Light")", nullptr},
      {R"({"Light":null})", nullptr, R"("Light")"},
      {R"("dark")", "unknown variant `dark`, expected `Light` or `Dark`"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
  };
  testing::check_value_reads<InterfaceTheme>(cases);
  // Where the theme is optional, null is no theme and is written back as null.
  const ReadCase optional[] = {{R"(null)", nullptr}, {R"("Dark")", nullptr}};
  testing::check_value_reads<std::optional<InterfaceTheme>>(optional);
  // Debug text uses the bare variant name without quotes, and an absent optional prints as `None`,
  // whereas JSON writes null.
  EXPECT_EQ(json::debug_text(InterfaceTheme::Light), "Light");
  EXPECT_EQ(json::debug_text(std::optional<InterfaceTheme>{}), "None");
}

}  // namespace
}  // namespace dravik
