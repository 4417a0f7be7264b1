// The desktop session read from its facts, and the backend each facility gets there.

#include "platform/desktop_session.h"

#include <gtest/gtest.h>

#include "platform/desktop_backends.h"
#include "platform/paste.h"

namespace dravik::platform {
namespace {

// Each row's facts go through `read_desktop_session` and then `describe_backends`, and the
// one-line report is compared whole. The choice of a backend and the wording of its name are thus
// checked together: rewording "data-control" in the report breaks rows whose choice is still
// right.
TEST(DesktopSessionTest, EachSessionGetsItsBackends) {
  // With these globals the rows expect a virtual keyboard for paste, data-control for the
  // clipboard and screencopy for screenshots, whether the desktop is sway or one not known by
  // name.
  const std::vector<std::string> wlroots{"wl_seat", "zwlr_data_control_manager_v1",
                                         "zwp_virtual_keyboard_manager_v1",
                                         "zwlr_screencopy_manager_v1"};
  // Has data control but neither the virtual keyboard nor the screencopy manager, so the KDE row
  // expects data-control for the clipboard and portals for paste and screenshots. The fake input
  // global does not change the paste choice: it stays the RemoteDesktop portal.
  const std::vector<std::string> kwin{"wl_seat", "zwlr_data_control_manager_v1",
                                      "org_kde_kwin_fake_input"};
  // Without a data-control manager the clipboard is expected to fall back to the X selection, even
  // in a Wayland session.
  const std::vector<std::string> mutter{"wl_seat", "gtk_shell1"};
  struct Case {
    const char* name;
    SessionFacts facts;
    const char* line;
  };
  // No `wayland_display` means X11, even when the desktop is "KDE" or the GNOME version is 48.
  // With the same Mutter globals, version 43 and an unknown version expect the X11 key grab, and
  // 48 the GlobalShortcuts portal. The designated initializers must follow the member order of
  // `SessionFacts`; a fact left out keeps its default.
  const Case cases[] = {
      {"X11, whatever the desktop says",
       {.xdg_current_desktop = "KDE"},
       "desktop: X11; shortcut: X11 key grab; paste: XTest; clipboard: X selection; screenshot: "
       "X11 root window"},
      {"sway",
       {.xdg_current_desktop = "sway",
        .wayland_display = "wayland-1",
        .swaysock = "/run/user/1000/sway-ipc.sock",
        .wayland_globals = wlroots},
       "desktop: sway on Wayland; shortcut: sway bindings; paste: virtual keyboard; clipboard: "
       "data-control; screenshot: screencopy"},
      {"sway known by its socket alone",
       {.wayland_display = "wayland-1", .swaysock = "/tmp/s.sock", .wayland_globals = wlroots},
       "desktop: sway on Wayland; shortcut: sway bindings; paste: virtual keyboard; clipboard: "
       "data-control; screenshot: screencopy"},
      {"KDE Plasma",
       {.xdg_current_desktop = "KDE", .wayland_display = "wayland-0", .wayland_globals = kwin},
       "desktop: KDE Plasma on Wayland; shortcut: GlobalShortcuts portal; paste: RemoteDesktop "
       "portal; clipboard: data-control; screenshot: Screenshot portal"},
      {"GNOME with its version, letter case ignored",
       {.xdg_current_desktop = "ubuntu:gnome",
        .wayland_display = "wayland-0",
        .gnome_version = 43,
        .wayland_globals = mutter},
       "desktop: GNOME 43 on Wayland; shortcut: X11 key grab; paste: RemoteDesktop portal; "
       "clipboard: X selection; screenshot: Screenshot portal"},
      {"GNOME 48, whose portal binds shortcuts",
       {.xdg_current_desktop = "GNOME",
        .wayland_display = "wayland-0",
        .gnome_version = 48,
        .wayland_globals = mutter},
       "desktop: GNOME 48 on Wayland; shortcut: GlobalShortcuts portal; paste: RemoteDesktop "
       "portal; clipboard: X selection; screenshot: Screenshot portal"},
      {"GNOME of an unknown version",
       {.xdg_current_desktop = "GNOME", .wayland_display = "wayland-0", .wayland_globals = mutter},
       "desktop: GNOME on Wayland; shortcut: X11 key grab; paste: RemoteDesktop portal; "
       "clipboard: X selection; screenshot: Screenshot portal"},
      {"GNOME on X11",
       {.xdg_current_desktop = "GNOME", .gnome_version = 48},
       "desktop: X11; shortcut: X11 key grab; paste: XTest; clipboard: X selection; screenshot: "
       "X11 root window"},
      {"another wlroots compositor",
       {.xdg_current_desktop = "Hyprland",
        .wayland_display = "wayland-1",
        .wayland_globals = wlroots},
       "desktop: an unknown desktop on Wayland; shortcut: X11 key grab; paste: virtual keyboard; "
       "clipboard: data-control; screenshot: screencopy"},
      {"a compositor that lets no program send keys",
       {.wayland_display = "wayland-0", .wayland_globals = {"wl_seat"}},
       "desktop: an unknown desktop on Wayland; shortcut: X11 key grab; paste: none; clipboard: "
       "X selection; screenshot: Screenshot portal"},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure. The check below is an EXPECT, so the later rows still
    // run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_backends(read_desktop_session(c.facts)), c.line);
  }
}

// GNOME before 48 and compositors without a shortcut facility leave the keys to the person.
TEST(DesktopSessionTest, ThePersonBindsTheTriggerWhereNoBackendBindsKeys) {
  struct Case {
    const char* name;
    SessionFacts facts;
    TriggerBinding binding;
  };
  // 47 and 48 stand on either side of the boundary: 47 sends the person to GNOME's settings, 48
  // needs nothing. An unknown version counts as an old one. The X11 row has version 43 and still
  // needs nothing, so the session type outweighs the version. No row gives Wayland globals:
  // desktop name, socket and version have to be enough.
  const Case cases[] = {
      {"X11", {.xdg_current_desktop = "GNOME", .gnome_version = 43}, TriggerBinding::NotNeeded},
      {"sway",
       {.wayland_display = "wayland-1", .swaysock = "/tmp/s.sock"},
       TriggerBinding::NotNeeded},
      {"KDE Plasma",
       {.xdg_current_desktop = "KDE", .wayland_display = "wayland-0"},
       TriggerBinding::NotNeeded},
      {"GNOME 48",
       {.xdg_current_desktop = "GNOME", .wayland_display = "w", .gnome_version = 48},
       TriggerBinding::NotNeeded},
      {"GNOME 47",
       {.xdg_current_desktop = "GNOME", .wayland_display = "w", .gnome_version = 47},
       TriggerBinding::GnomeSettings},
      {"GNOME of an unknown version",
       {.xdg_current_desktop = "GNOME", .wayland_display = "w"},
       TriggerBinding::GnomeSettings},
      {"another compositor",
       {.xdg_current_desktop = "Hyprland", .wayland_display = "wayland-1"},
       TriggerBinding::CompositorSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_trigger_binding(read_desktop_session(c.facts)), c.binding);
  }
}

// The same names come from X11 window classes and from sway's app ids.
TEST(PasteKeysTest, TerminalsGetTheirOwnKeys) {
  struct Case {
    const char* instance;
    const char* window_class;
    PasteKeys keys;
  };
  // xterm and urxvt expect Shift+Insert, the other terminals Control+Shift+V, and an application
  // not known as a terminal plain Control+V.
  const Case cases[] = {
      {"xterm", "XTerm", PasteKeys::ShiftInsert},
      {"urxvt", "URxvt", PasteKeys::ShiftInsert},
      {"foot", "foot", PasteKeys::ControlShiftV},
      {"org.gnome.Console", "org.gnome.Console", PasteKeys::ControlShiftV},
      {"gnome-terminal-server", "Gnome-terminal", PasteKeys::ControlShiftV},
      {"dravik-test-entry", "dravik-test-entry", PasteKeys::ControlV},
      {"", "", PasteKeys::ControlV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    EXPECT_EQ(paste_keys_for_application(c.instance, c.window_class), c.keys);
  }
}

}  // namespace
}  // namespace dravik::platform
