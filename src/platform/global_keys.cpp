/*
 * Converts between recorded key names, accelerator text and Shortcut values. accelerator_text
 * joins a key list into text, parse_accelerator splits such text at each "+" and tries every name
 * first as a modifier and then as a main key, and describe_shortcut writes a Shortcut back in one
 * spelling. Reading and writing share the table of named keys and the function key limit, so a key
 * added there is known in both directions. Nothing here keeps state between calls.
 */
#include "platform/global_keys.h"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <array>
#include <optional>

namespace dravik::platform {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};

// Names the settings pages record besides letters, digits, F-keys and their Key/Digit forms.
// The first name of a keysym is its canonical spelling.
constexpr std::array kNamedKeys{
    NamedKey{"SPACE", XK_space},
    NamedKey{"ESCAPE", XK_Escape},
    NamedKey{"ENTER", XK_Return},
    NamedKey{"TAB", XK_Tab},
    NamedKey{"BACKSPACE", XK_BackSpace},
    NamedKey{"DELETE", XK_Delete},
    NamedKey{"INSERT", XK_Insert},
    NamedKey{"HOME", XK_Home},
    NamedKey{"END", XK_End},
    NamedKey{"PAGEUP", XK_Prior},
    NamedKey{"PAGEDOWN", XK_Next},
    NamedKey{"ARROWUP", XK_Up},
    NamedKey{"ARROWDOWN", XK_Down},
    NamedKey{"ARROWLEFT", XK_Left},
    NamedKey{"ARROWRIGHT", XK_Right},
    NamedKey{"MINUS", XK_minus},
    NamedKey{"EQUAL", XK_equal},
    NamedKey{"BRACKETLEFT", XK_bracketleft},
    NamedKey{"BRACKETRIGHT", XK_bracketright},
    NamedKey{"BACKSLASH", XK_backslash},
    NamedKey{"SEMICOLON", XK_semicolon},
    NamedKey{"QUOTE", XK_apostrophe},
    NamedKey{"BACKQUOTE", XK_grave},
    NamedKey{"COMMA", XK_comma},
    NamedKey{"PERIOD", XK_period},
    NamedKey{"SLASH", XK_slash},
    NamedKey{"PRINTSCREEN", XK_Print},
    NamedKey{"SCROLLLOCK", XK_Scroll_Lock},
    NamedKey{"PAUSE", XK_Pause},
    NamedKey{"NUMPADADD", XK_KP_Add},
    NamedKey{"NUMPADSUBTRACT", XK_KP_Subtract},
    NamedKey{"NUMPADMULTIPLY", XK_KP_Multiply},
    NamedKey{"NUMPADDIVIDE", XK_KP_Divide},
    NamedKey{"NUMPADDECIMAL", XK_KP_Decimal},
    NamedKey{"NUMPADENTER", XK_KP_Enter},
};

// Bounds both function_key and key_name; the keysyms from XK_F1 up to F24 are consecutive, which
// their arithmetic relies on.
constexpr int kFunctionKeys = 24;

// ASCII only and independent of the locale; other bytes, such as those of UTF-8 text, pass through
// unchanged.
char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_upper(c);
  return out;
}

// A single letter or digit, as the factory set and the Key/Digit/Numpad forms spell them.
std::optional<std::uint32_t> letter_or_digit(std::string_view name) {
  if (name.size() != 1) return std::nullopt;
  char c = name[0];
  // Upper-case names map to the lower-case keysym, the unshifted symbol that Shortcut asks for:
  // 'S' is 18 after 'A', giving XK_a + 18, which is XK_s.
  if (c >= 'A' && c <= 'Z') return XK_a + static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return XK_0 + static_cast<std::uint32_t>(c - '0');
  return std::nullopt;
}

std::optional<std::uint32_t> function_key(std::string_view name) {
  // At most two digits get past this check, so the number cannot overflow. "F12" builds 1, then
  // 12, and gives XK_F1 + 11.
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return std::nullopt;
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  // A leading zero is refused, so "F05" is no second spelling of F5; F0 and F25 fall outside the
  // range.
  if (name[1] == '0' || number < 1 || number > kFunctionKeys) return std::nullopt;
  return XK_F1 + static_cast<std::uint32_t>(number - 1);
}

// `name` is upper-cased already.
std::optional<std::uint32_t> main_key(std::string_view name) {
  if (auto key = letter_or_digit(name)) return key;
  if (name.starts_with("KEY")) {
    auto rest = name.substr(3);
    // The range is checked here because letter_or_digit would also take a digit, and "KEY1" must
    // not pass; the DIGIT form below shuts out letters likewise.
    if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z') return letter_or_digit(rest);
  }
  if (name.starts_with("DIGIT")) {
    auto rest = name.substr(5);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return letter_or_digit(rest);
  }
  if (name.starts_with("NUMPAD")) {
    auto rest = name.substr(6);
    // Only the digits are worked out here; names such as NUMPADADD fall through to the table.
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
      return XK_KP_0 + static_cast<std::uint32_t>(rest[0] - '0');
    }
  }
  if (auto key = function_key(name)) return key;
  for (const auto& key : kNamedKeys) {
    if (key.name == name) return key.keysym;
  }
  return std::nullopt;
}

// Sets the modifier named `name` (upper-cased) in `modifiers`; false when it names none.
bool add_modifier(std::string_view name, KeyModifiers& modifiers) {
  if (name == "CONTROL" || name == "CTRL") {
    modifiers.control = true;
  } else if (name == "ALT") {
    modifiers.alt = true;
  } else if (name == "SHIFT") {
    modifiers.shift = true;
  } else if (name == "SUPER") {
    // META is not known here: accelerator_text has to rewrite it to SUPER first, or parsing ends
    // with an unknown key.
    modifiers.super = true;
  } else {
    return false;
  }
  return true;
}

// The reverse of main_key, always giving the short form: a key read as KEYA or A is written A. A
// keysym outside the known sets is written in hex, 0 as KEYSYM0x0, and that form does not parse
// back.
std::string key_name(std::uint32_t keysym) {
  if (keysym >= XK_a && keysym <= XK_z)
    return std::string(1, static_cast<char>('A' + keysym - XK_a));
  if (keysym >= XK_0 && keysym <= XK_9)
    return std::string(1, static_cast<char>('0' + keysym - XK_0));
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return fmt::format("NUMPAD{}", keysym - XK_KP_0);
  if (keysym >= XK_F1 && keysym < XK_F1 + kFunctionKeys)
    return fmt::format("F{}", keysym - XK_F1 + 1);
  for (const auto& key : kNamedKeys) {
    if (key.keysym == keysym) return std::string(key.name);
  }
  return fmt::format("KEYSYM{:#x}", keysym);
}

}  // namespace

std::string accelerator_text(const std::vector<std::string>& keys) {
  std::string joined;
  // An empty name in the list still gets its separator, so {"Control", ""} gives "CONTROL+", which
  // parse_accelerator refuses.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) joined += '+';
    joined += keys[i];
  }
  std::string text = upper(joined);
  constexpr std::string_view kMeta = "META";
  constexpr std::string_view kSuper = "SUPER";
  // Upper-casing came first, so "Meta" is found too. The search resumes behind the inserted SUPER:
  // in "META+A" it replaces at 0 and goes on from 5.
  for (auto at = text.find(kMeta); at != std::string::npos;
       at = text.find(kMeta, at + kSuper.size())) {
    text.replace(at, kMeta.size(), kSuper);
  }
  return text;
}

Result<Shortcut> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string reason) {
    return make_error(fmt::format("invalid shortcut `{}`: {}", text, reason));
  };
  Shortcut shortcut;
  // Holds the main key's name once one is seen, both to refuse a second one and to name it in the
  // error.
  std::optional<std::string> main;
  std::string_view rest = text;
  while (true) {
    auto plus = rest.find('+');
    std::string name = upper(rest.substr(0, plus));
    // Catches a leading, trailing or doubled "+" as well as empty text: after "CONTROL+" the rest
    // is empty and the next round stops here.
    if (name.empty()) return fail(text.empty() ? "no keys" : "empty key name");
    KeyModifiers modifiers = shortcut.modifiers;
    // A repeated modifier is accepted, since it sets the same flag again: "CTRL+CONTROL+S" equals
    // "CONTROL+S".
    if (add_modifier(name, modifiers)) {
      if (main) return fail(fmt::format("modifier {} after the main key {}", name, *main));
      shortcut.modifiers = modifiers;
    } else if (auto key = main_key(name)) {
      if (main) return fail(fmt::format("two main keys, {} and {}", *main, name));
      main = name;
      shortcut.keysym = *key;
    } else {
      return fail(fmt::format("unknown key {}", name));
    }
    // Tested only after the name is handled, because the last name has no "+" behind it.
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  // Reached with modifiers alone, as in "CONTROL+SHIFT".
  if (!main) return fail("no main key");
  return shortcut;
}

std::string describe_shortcut(const Shortcut& shortcut) {
  std::string text;
  // The fixed order makes equal shortcuts read the same however they were typed: "shift+ctrl+s"
  // comes out as CONTROL+SHIFT+S.
  if (shortcut.modifiers.control) text += "CONTROL+";
  if (shortcut.modifiers.alt) text += "ALT+";
  if (shortcut.modifiers.shift) text += "SHIFT+";
  if (shortcut.modifiers.super) text += "SUPER+";
  return text + key_name(shortcut.keysym);
}

}  // namespace dravik::platform
