/*
 * Chooses the paste keys for an application from its window names and gives the keys' printable
 * form. The choice compares lower-cased names with two fixed lists of terminals, and whatever
 * matches neither gets Ctrl+V.
 */
#include "platform/paste.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace dravik::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, and a plain char can be negative
  // for a non-ASCII byte, hence the detour through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

PasteKeys paste_keys_for_application(std::string_view instance, std::string_view window_class) {
  // Terminals that insert PRIMARY on Shift+Insert and have no Ctrl+Shift+V of their own.
  static constexpr std::string_view kShiftInsert[] = {
      "xterm",        "uxterm", "lxterm",      "urxvt", "rxvt",
      "rxvt-unicode", "st",     "st-256color", "aterm", "eterm"};
  // Terminals that paste the clipboard on Ctrl+Shift+V.
  static constexpr std::string_view kControlShiftV[] = {"gnome-terminal",
                                                        "gnome-terminal-server",
                                                        "org.gnome.terminal",
                                                        "kgx",
                                                        "org.gnome.console",
                                                        "xfce4-terminal",
                                                        "mate-terminal",
                                                        "lxterminal",
                                                        "qterminal",
                                                        "konsole",
                                                        "yakuake",
                                                        "terminator",
                                                        "tilix",
                                                        "com.gexperts.tilix",
                                                        "sakura",
                                                        "terminology",
                                                        "alacritty",
                                                        "kitty",
                                                        "foot",
                                                        "wezterm",
                                                        "org.wezfurlong.wezterm",
                                                        "guake",
                                                        "tilda",
                                                        "deepin-terminal",
                                                        "x-terminal-emulator",
                                                        "com.raggesilver.blackbox",
                                                        "ptyxis"};
  // The lists are written in lower case, so a new entry must be too or it can never match.
  const std::string names[] = {lower(instance), lower(window_class)};
  // The instance is tried against both lists before the class is looked at, so it wins when they
  // disagree: instance "kitty" with class "XTerm" gives Ctrl+Shift+V.
  for (const std::string& name : names) {
    // Whole names are compared, not prefixes: "XTerm" matches once lowered, but "xterm-256color"
    // matches nothing and ends at Ctrl+V.
    if (std::ranges::find(kShiftInsert, name) != std::end(kShiftInsert))
      return PasteKeys::ShiftInsert;
    if (std::ranges::find(kControlShiftV, name) != std::end(kControlShiftV)) {
      return PasteKeys::ControlShiftV;
    }
  }
  // Two empty names end here too.
  return PasteKeys::ControlV;
}

std::string_view describe_paste_keys(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::ControlV:
      return "Ctrl+V";
    case PasteKeys::ControlShiftV:
      return "Ctrl+Shift+V";
    case PasteKeys::ShiftInsert:
      return "Shift+Insert";
  }
  // Reached only by a value outside the enumerators; without it the function could end with no
  // result. The switch has no default, so compilers can warn when a new enumerator is not handled.
  return "Ctrl+V";
}

}  // namespace dravik::platform
