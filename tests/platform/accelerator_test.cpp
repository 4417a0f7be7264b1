/*
 * Checks how a list of key names becomes a shortcut in two steps: accelerator_text joins the names
 * into one text, and parse_accelerator reads such a text into modifiers and an X keysym, or gives
 * an error. Tables of cases cover each step by itself, and the last test chains both. The steps
 * share a contract: Meta is rewritten as SUPER while joining, because the parser refuses META.
 */
#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/global_keys.h"

namespace dravik::platform {
namespace {

struct TextCase {
  std::vector<std::string> keys;
  std::string text;
};

// Joining does not validate: an empty name still gets its separator, so {"", "A"} gives "+A",
// which the parser later refuses with "empty key name".
TEST(AcceleratorText, JoinsUpperCasesAndWritesMetaAsSuper) {
  const TextCase cases[] = {
      {{"Control", "Space"}, "CONTROL+SPACE"},
      {{"Escape"}, "ESCAPE"},
      {{"Control", "Alt", "Space"}, "CONTROL+ALT+SPACE"},
      {{"Control", "Shift", "S"}, "CONTROL+SHIFT+S"},
      {{"Control", "Shift", "C"}, "CONTROL+SHIFT+C"},
      {{"Control", "M"}, "CONTROL+M"},
      {{"Control", "Shift", "L"}, "CONTROL+SHIFT+L"},
      {{"Meta", "K"}, "SUPER+K"},
      {{"meta", "KeyK"}, "SUPER+KEYK"},
      {{"control", "SPACE"}, "CONTROL+SPACE"},
      {{"Super", "KeyP"}, "SUPER+KEYP"},
      {{}, ""},
      {{"", "A"}, "+A"},
      // Every occurrence is replaced, inside a name too: the rule works on the whole text.
      {{"MetaMeta"}, "SUPERSUPER"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accelerator_text(c.keys), c.text) << "for " << ::testing::PrintToString(c.keys);
  }
}

Shortcut shortcut(KeyModifiers modifiers, std::uint32_t keysym) { return {modifiers, keysym}; }

// Flags left out keep KeyModifiers' own defaults, so each constant means "only these held" as long
// as those defaults are false.
constexpr KeyModifiers kNone{};
constexpr KeyModifiers kControl{.control = true};
constexpr KeyModifiers kControlShift{.control = true, .shift = true};
constexpr KeyModifiers kControlAlt{.control = true, .alt = true};
constexpr KeyModifiers kSuper{.super = true};
constexpr KeyModifiers kAll{.control = true, .alt = true, .shift = true, .super = true};

struct ParseCase {
  std::string text;
  Shortcut expected;
};

// Modifier order and repeats make no difference, and a letter gives its lower-case keysym even
// with Shift: "CONTROL+SHIFT+S" is the shift flag plus XK_s, not XK_S. "KEYS" reads as KEY plus S,
// so it matches plain "S".
TEST(ParseAccelerator, ReadsModifiersAndOneMainKey) {
  const ParseCase cases[] = {
      {"CONTROL+SPACE", shortcut(kControl, XK_space)},
      {"ESCAPE", shortcut(kNone, XK_Escape)},
      {"CONTROL+ALT+SPACE", shortcut(kControlAlt, XK_space)},
      {"ALT+CONTROL+SPACE", shortcut(kControlAlt, XK_space)},
      {"CONTROL+SHIFT+S", shortcut(kControlShift, XK_s)},
      {"control+shift+s", shortcut(kControlShift, XK_s)},
      {"CTRL+SHIFT+S", shortcut(kControlShift, XK_s)},
      {"CONTROL+CONTROL+M", shortcut(kControl, XK_m)},
      {"CONTROL+SHIFT+KEYS", shortcut(kControlShift, XK_s)},
      {"SUPER+K", shortcut(kSuper, XK_k)},
      {"SUPER+ALT+SHIFT+CONTROL+Z", shortcut(kAll, XK_z)},
      {"CONTROL+DIGIT1", shortcut(kControl, XK_1)},
      {"CONTROL+1", shortcut(kControl, XK_1)},
      {"CONTROL+DIGIT0", shortcut(kControl, XK_0)},
      {"F1", shortcut(kNone, XK_F1)},
      {"SHIFT+F12", shortcut({.shift = true}, XK_F12)},
      {"F24", shortcut(kNone, XK_F24)},
      {"CONTROL+ENTER", shortcut(kControl, XK_Return)},
      {"CONTROL+TAB", shortcut(kControl, XK_Tab)},
      {"CONTROL+ARROWUP", shortcut(kControl, XK_Up)},
      {"CONTROL+PAGEDOWN", shortcut(kControl, XK_Next)},
      {"CONTROL+BACKQUOTE", shortcut(kControl, XK_grave)},
      {"CONTROL+NUMPAD7", shortcut(kControl, XK_KP_7)},
      {"CONTROL+NUMPADENTER", shortcut(kControl, XK_KP_Enter)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // ASSERT rather than EXPECT, since the next lines dereference the result; a refused row
    // therefore ends the whole test.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text << " gave " << describe_shortcut(*parsed);
    // The canonical spelling reads back as the same shortcut.
    auto again = parse_accelerator(describe_shortcut(*parsed));
    // Only the shortcut must survive the round trip, not the spelling: "CTRL+SHIFT+S" and
    // "control+shift+s" both stand for the same shortcut.
    ASSERT_TRUE(again.ok()) << describe_shortcut(*parsed) << ": " << again.error();
    EXPECT_EQ(*again, *parsed) << c.text;
  }
}

// `reason` is only the part after the common prefix, which the loop adds.
struct RefusedCase {
  std::string text;
  std::string reason;
};

// Nothing is trimmed or normalised: the double space in "unknown key  SPACE" is the name's own
// leading blank, and F01 is not taken for F1. Function keys stop at F24.
TEST(ParseAccelerator, RefusesWhatIsNotModifiersAndOneMainKey) {
  const RefusedCase cases[] = {
      {"", "no keys"},
      {"CONTROL", "no main key"},
      {"CONTROL+SHIFT", "no main key"},
      {"META+K", "unknown key META"},
      {"CONTROL+FOO", "unknown key FOO"},
      {"CONTROL+", "empty key name"},
      {"+A", "empty key name"},
      {"CONTROL++A", "empty key name"},
      {"A+B", "two main keys, A and B"},
      {"CONTROL+SPACE+ESCAPE", "two main keys, SPACE and ESCAPE"},
      {"A+CONTROL", "modifier CONTROL after the main key A"},
      {"CONTROL+ SPACE", "unknown key  SPACE"},
      {"F0", "unknown key F0"},
      {"F25", "unknown key F25"},
      {"F01", "unknown key F01"},
      {"KEYAA", "unknown key KEYAA"},
      {"DIGITA", "unknown key DIGITA"},
      {"KEY1", "unknown key KEY1"},
      {"AB", "unknown key AB"},
      {"CONTROL+\xc3\xa4", "unknown key \xc3\xa4"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // The message is built only on failure, when a value is there to dereference.
    ASSERT_FALSE(parsed.ok()) << c.text << " gave " << describe_shortcut(*parsed);
    EXPECT_EQ(parsed.error(), "invalid shortcut `" + c.text + "`: " + c.reason);
  }
}

// The first pair becomes "CONTROL+SHIFT+KEYS" and "CONTROL+SHIFT+S", the second "SUPER+K" and
// "SUPER+KEYK"; the texts differ, so equality comes from the parser.
TEST(ParseAccelerator, ListsDifferingInLetterCaseGiveTheSameShortcut) {
  auto upper = parse_accelerator(accelerator_text({"Control", "Shift", "KeyS"}));
  auto lower = parse_accelerator(accelerator_text({"control", "shift", "s"}));
  auto meta = parse_accelerator(accelerator_text({"Meta", "K"}));
  auto super = parse_accelerator(accelerator_text({"Super", "KeyK"}));
  ASSERT_TRUE(upper.ok() && lower.ok() && meta.ok() && super.ok());
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(*meta, *super);
}

}  // namespace
}  // namespace dravik::platform
