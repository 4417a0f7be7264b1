// The tray without a display: the menu built from a state and a device list,
// the check marks a rewrite sets, the events each choice posts, and the rules
// of the app listener's state changes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_listener.h"
#include "state/state_persistence.h"

namespace dravik {
namespace {

using platform::TrayItemKind;
using platform::TrayMenuItem;

// The parts of a menu item that the tests compare as a whole. Check marks and children are left
// out, so an expected menu can be written as flat rows; marks are compared separately through
// checked_ids.
struct Shape {
  std::string id;
  std::string text;
  TrayItemKind kind;
};

// Looks at the given level only: a submenu becomes one row and its children are not visited, so a
// test that wants them passes the submenu's children itself.
std::vector<Shape> shape_of(const std::vector<TrayMenuItem>& items) {
  std::vector<Shape> out;
  for (const TrayMenuItem& item : items) out.push_back({item.id, item.text, item.kind});
  return out;
}

// Collects the ids of the marked direct children in menu order. Comparing the result with a
// one-element list therefore proves both that the right item is marked and that no other is.
std::vector<std::string> checked_ids(const TrayMenuItem& submenu) {
  std::vector<std::string> out;
  for (const TrayMenuItem& item : submenu.children) {
    if (item.checked) out.push_back(item.id);
  }
  return out;
}

// Needed by the vector comparison inside EXPECT_EQ, which compares element by element. A field
// added to Shape has to be added here too, or differences in it go unnoticed.
bool operator==(const Shape& a, const Shape& b) {
  return a.id == b.id && a.text == b.text && a.kind == b.kind;
}

TEST(TrayMenu, HasTheEightEntriesInOrder) {
  AppStateContext state = default_app_state_context();
  std::vector<TrayMenuItem> menu = build_tray_menu(state, std::vector<std::string>{});
  std::vector<Shape> expected = {
      {"recording", "Recording", TrayItemKind::Item},
      {"center_window", "Center Recording Window", TrayItemKind::Item},
      {"home", "Home", TrayItemKind::Item},
      {"settings", "Settings", TrayItemKind::Item},
      {"onboarding", "Onboarding", TrayItemKind::Item},
      {"", "Language", TrayItemKind::Submenu},
      {"", "Device", TrayItemKind::Submenu},
      {"quit", "Quit", TrayItemKind::Item},
  };
  EXPECT_EQ(shape_of(menu), expected);
  // The two constants are positions in the top-level vector, and the other tests reach the
  // submenus only through them. An entry inserted before a submenu must move its constant as well.
  EXPECT_EQ(menu[kLanguageSubmenu].text, "Language");
  EXPECT_EQ(menu[kDeviceSubmenu].text, "Device");
}

// With the interface in Polish the entries that the pages' Polish texts name read as the
// pages have them; the rest stay English.
TEST(TrayMenu, FollowsThePolishInterfaceWhereThePagesTextsNameItsEntries) {
  AppStateContext state = default_app_state_context();
  // This field selects the wording of the entries. It is separate from the language field, which
  // decides the mark in the Language submenu and leaves the labels as they are.
  state.interface_language = Language::Polish;
  std::vector<TrayMenuItem> menu = build_tray_menu(state, std::vector<std::string>{});
  std::vector<std::string> texts;
  for (const TrayMenuItem& item : menu) texts.push_back(item.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Recording", "Center Recording Window", "Strona główna",
                                      "Ustawienia", "Onboarding", "Język", "Device", "Quit"}));
  std::ifstream file(std::filesystem::path(DRAVIK_SOURCE_DIR) /
                     "web/public/locales/pl/settings.json");
  // With exceptions turned off, a missing or malformed file yields a discarded value, which is not
  // an object, so the assertion below stops the test instead of an exception.
  nlohmann::json polish = nlohmann::json::parse(file, nullptr, false);
  ASSERT_TRUE(polish.is_object());
  // The tray's words are compared with the file the pages use, so a changed translation there
  // fails here until the tray follows. A key absent from the file reads as null and does not equal
  // the text.
  EXPECT_EQ(polish["Home"], texts[2]);
  EXPECT_EQ(polish["Settings"], texts[3]);
  EXPECT_EQ(polish["Language"], texts[kLanguageSubmenu]);
  // The other direction: once the pages' file gains one of these keys, this fails and shows that
  // the entry's English text no longer fits the rule.
  for (const char* english :
       {"Recording", "Center Recording Window", "Onboarding", "Device", "Quit"})
    EXPECT_FALSE(polish.contains(english)) << english;
}

TEST(TrayMenu, LanguageSubmenuListsTheTwentyThreeCodesAndMarksTheStatesLanguage) {
  AppStateContext state = default_app_state_context();
  state.language = Language::Polish;
  std::vector<TrayMenuItem> menu = build_tray_menu(state, std::vector<std::string>{});
  const TrayMenuItem& languages = menu[kLanguageSubmenu];
  // Must stop the test on a mismatch, because the checks below index into the children. They pin
  // the order at three places: positions 0, 4 and 22.
  ASSERT_EQ(languages.children.size(), 23u);
  EXPECT_EQ(shape_of({languages.children.front()}),
            (std::vector<Shape>{{"language_auto", "Auto", TrayItemKind::Check}}));
  EXPECT_EQ(shape_of({languages.children[4]}),
            (std::vector<Shape>{{"language_en", "English", TrayItemKind::Check}}));
  EXPECT_EQ(shape_of({languages.children.back()}),
            (std::vector<Shape>{{"language_vi", "Vietnamese", TrayItemKind::Check}}));
  EXPECT_EQ(checked_ids(languages), std::vector<std::string>{"language_pl"});
}

TEST(TrayMenu, DeviceSubmenuFollowsTheDeviceList) {
  struct Row {
    const char* what;
    // Holds either the device names or an error, so one table covers both a list that was read and
    // one that could not be.
    Result<std::vector<std::string>> devices;
    std::optional<std::string> input_device;
    std::vector<std::string> ids;
    std::vector<std::string> checked;
  };
  const std::vector<std::string> two = {"mic", "usb_headset"};
  Row rows[] = {
      {"the state's device is marked",
       two,
       "mic",
       {"device_mic", "device_usb_headset"},
       {"device_mic"}},
      {"a name with _ is whole in its id",
       two,
       "usb_headset",
       {"device_mic", "device_usb_headset"},
       {"device_usb_headset"}},
      {"an unset device marks none", two, std::nullopt, {"device_mic", "device_usb_headset"}, {}},
      {"a device not in the list marks none",
       two,
       "gone",
       {"device_mic", "device_usb_headset"},
       {}},
      {"an unreadable list gives an empty submenu", make_error("no server"), "mic", {}, {}},
  };
  for (Row& row : rows) {
    AppStateContext state = default_app_state_context();
    state.input_device = row.input_device;
    std::vector<TrayMenuItem> menu = build_tray_menu(state, row.devices);
    const TrayMenuItem& devices = menu[kDeviceSubmenu];
    std::vector<std::string> ids;
    for (const TrayMenuItem& item : devices.children) {
      ids.push_back(item.id);
      EXPECT_EQ(item.kind, TrayItemKind::Check) << row.what;
      // The id is the prefix followed by the unchanged name, as in "device_" + "usb_headset".
      // Choosing an item relies on this, since the name is taken back out of the id.
      EXPECT_EQ("device_" + item.text, item.id) << row.what;
    }
    EXPECT_EQ(ids, row.ids) << row.what;
    EXPECT_EQ(checked_ids(devices), row.checked) << row.what;
  }
}

TEST(TrayMenu, ARewriteMarksExactlyTheTarget) {
  AppStateContext state = default_app_state_context();
  state.input_device = "mic";
  std::vector<TrayMenuItem> menu =
      build_tray_menu(state, std::vector<std::string>{"mic", "usb_headset", "line"});
  struct Row {
    const char* what;
    std::size_t submenu;
    std::string target;
    // One flag for each child, in the order of the children.
    std::vector<bool> marks;
  };
  const Row rows[] = {
      {"another device", kDeviceSubmenu, "device_usb_headset", {false, true, false}},
      {"the device already marked", kDeviceSubmenu, "device_mic", {true, false, false}},
      {"an unset device", kDeviceSubmenu, "device_", {false, false, false}},
      {"a device that is not in the list", kDeviceSubmenu, "device_new", {false, false, false}},
  };
  for (const Row& row : rows) {
    // The result depends on the target, not on the marks the menu was built with: "device_mic"
    // starts out marked, yet the target "device_usb_headset" over mic, usb_headset, line gives
    // false, true, false.
    Result<std::vector<bool>> marks =
        platform::check_marks_for(menu[row.submenu].children, row.target);
    ASSERT_TRUE(marks.ok()) << row.what;
    EXPECT_EQ(*marks, row.marks) << row.what;
  }
  Result<std::vector<bool>> languages =
      platform::check_marks_for(menu[kLanguageSubmenu].children, "language_fr");
  ASSERT_TRUE(languages.ok());
  // The count and the position are both needed: together they show that index 6 is the single
  // marked language.
  EXPECT_EQ(std::count(languages->begin(), languages->end(), true), 1);
  EXPECT_TRUE((*languages)[6]) << "French is the seventh language";

  // A plain item among them cannot be marked.
  Result<std::vector<bool>> mixed = platform::check_marks_for(menu, "quit");
  // The top-level menu holds plain items and submenus but no check items. That "quit" is among
  // them does not help: the whole call gives an error, not a partial list of marks.
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error(), "Failed to get check menu item");
}

// Keeps the order of the events, so the tables below also fix the order of posting: "home" gives
// OpenSettings before ActionOpenSettingsFromTray.
std::vector<std::string> names_of(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(std::string(event_name(e)));
  return out;
}

// Fixed ids match whole and by case, so "homes" and "Quit" give nothing. "quit" gives an empty
// list as well, so the result alone does not tell it from an unknown id.
TEST(TrayChoice, PostsTheEventsOfItsId) {
  struct Row {
    const char* id;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"quit", {}},
      {"home", {"OpenSettings", "ActionOpenSettingsFromTray"}},
      {"settings", {"OpenSettings", "ActionOpenSettingsFromTray"}},
      {"recording", {"ActionOpenRecordingWindow"}},
      {"onboarding", {"OpenOnboarding"}},
      {"center_window", {"ActionCenterWindow"}},
      {"language_de", {"ActionChangeTranscriptionLanguage"}},
      {"device_usb_headset", {"ActionChangeInputDevice"}},
      {"Quit", {}},
      {"homes", {}},
      {"", {}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(names_of(events_for_tray_choice(row.id)), row.names) << row.id;

  // A code that is not recognised still posts one event, carrying English. Codes are matched by
  // case: "language_de" gives German, while "language_DE" falls back to English.
  struct LanguageRow {
    const char* id;
    Language language;
  };
  const LanguageRow languages[] = {{"language_de", Language::German},
                                   {"language_auto", Language::Auto},
                                   {"language_xx", Language::English},
                                   {"language_", Language::English},
                                   {"language_DE", Language::English}};
  for (const LanguageRow& row : languages) {
    std::vector<Event> events = events_for_tray_choice(row.id);
    // Guards the access to events[0] below. std::get then throws if the single event is of another
    // type, which also fails the test.
    ASSERT_EQ(events.size(), 1u) << row.id;
    EXPECT_EQ(std::get<events::ActionChangeTranscriptionLanguage>(events[0]).value, row.language)
        << row.id;
  }
  // Everything after the "device_" prefix is the name, further underscores and spaces included:
  // "device_usb_headset" gives "usb_headset", not "headset".
  struct DeviceRow {
    const char* id;
    std::string device;
  };
  const DeviceRow devices[] = {
      {"device_usb_headset", "usb_headset"}, {"device_", ""}, {"device_a b", "a b"}};
  for (const DeviceRow& row : devices) {
    std::vector<Event> events = events_for_tray_choice(row.id);
    ASSERT_EQ(events.size(), 1u) << row.id;
    EXPECT_EQ(std::get<events::ActionChangeInputDevice>(events[0]).value, row.device) << row.id;
  }
}

// The rows fit one rule: take the position of the first occurrence, or 0 if the language is
// absent, add one and wrap at the end of the list. With English, Polish, German, German at 2 wraps
// to English at 0, and the absent French counts as 0 and gives Polish at 1. An empty list has no
// position to take and leaves the language alone.
TEST(AppListenerRules, SwitchToTheNextPreferredLanguage) {
  using L = Language;
  struct Row {
    const char* what;
    std::vector<L> preferred;
    L from;
    L to;
  };
  const Row rows[] = {
      {"an empty list keeps the language", {}, L::French, L::French},
      {"the next entry", {L::English, L::Polish, L::English}, L::English, L::Polish},
      {"the first occurrence decides", {L::English, L::Polish, L::English}, L::Polish, L::English},
      {"from the last to the first", {L::English, L::Polish, L::German}, L::German, L::English},
      {"not in a list of one: that one", {L::German}, L::French, L::German},
      {"not in a longer list: its second",
       {L::English, L::Polish, L::German},
       L::French,
       L::Polish},
      {"the only entry stays", {L::German}, L::German, L::German},
  };
  for (const Row& row : rows) {
    AppStateContext state = default_app_state_context();
    state.preferred_languages = row.preferred;
    state.language = row.from;
    switch_to_next_preferred_language(state);
    EXPECT_EQ(state.language, row.to) << row.what;
  }
}

TEST(AppListenerRules, RemoveErrorTakesTheFirstMatchOnly) {
  // Sets just the two fields the test uses: the id to remove by, and a message that tells apart
  // errors sharing an id.
  auto error = [](const char* id, const char* message) {
    AppError e;
    e.id = id;
    e.message = message;
    return e;
  };
  struct Row {
    const char* what;
    std::string id;
    std::vector<std::string> messages_left;
  };
  const Row rows[] = {
      {"an id no error has", "zz", {"a1", "b", "a2", "c"}},
      {"a shared id: only the first", "a", {"b", "a2", "c"}},
      {"the last one", "c", {"a1", "b", "a2"}},
      {"the id is compared whole", "", {"a1", "b", "a2", "c"}},
  };
  for (const Row& row : rows) {
    AppStateContext state = default_app_state_context();
    // Two errors share the id "a", with "b" between them. Removing "a" must leave b, a2, c, which
    // shows that the earlier one goes and that the rest keep their order.
    state.errors = {error("a", "a1"), error("b", "b"), error("a", "a2"), error("c", "c")};
    remove_error(state, row.id);
    std::vector<std::string> left;
    for (const AppError& e : state.errors) left.push_back(e.message);
    EXPECT_EQ(left, row.messages_left) << row.what;
  }
}

}  // namespace
}  // namespace dravik
