#pragma once

// Each facility's backend, chosen once from the desktop session: one small function per
// facility, and the one log line that names them all.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/desktop_session.h"
#include "platform/global_keys.h"
#include "platform/paste.h"
#include "platform/screen_capture.h"

namespace dravik::platform {

enum class ShortcutBackend { X11Grab, GlobalShortcutsPortal, SwayBindings };
// None: a Wayland compositor that lets no program send keys to another's windows.
enum class PasteBackend { XTest, VirtualKeyboard, RemoteDesktopPortal, None };
enum class ClipboardBackend { XSelection, DataControl };
enum class ScreenCaptureBackend { X11RootWindow, Screencopy, ScreenshotPortal };

ShortcutBackend choose_shortcut_backend(const DesktopSession& session);

// Where the person binds the trigger command to a key: nowhere where Dravik's backend binds
// them; in GNOME's keyboard settings, or another compositor's, on a Wayland desktop whose
// shortcuts fall to the X11 grab (which fires only while an XWayland window has the focus).
enum class TriggerBinding { NotNeeded, GnomeSettings, CompositorSettings };
TriggerBinding choose_trigger_binding(const DesktopSession& session);
PasteBackend choose_paste_backend(const DesktopSession& session);
ClipboardBackend choose_clipboard_backend(const DesktopSession& session);
ScreenCaptureBackend choose_screen_capture_backend(const DesktopSession& session);

std::string_view describe(ShortcutBackend backend);
std::string_view describe(PasteBackend backend);
std::string_view describe(ClipboardBackend backend);
std::string_view describe(ScreenCaptureBackend backend);

// "desktop: KDE Plasma on Wayland; shortcut: ...; paste: ...; clipboard: ...; screenshot: ..."
std::string describe_backends(const DesktopSession& session);

// Keeps this process's windows of this exact title from taking the keyboard focus when they
// show: on sway, whose new windows all take it, through a rule set over its IPC; elsewhere the
// window's own hint is enough and nothing is done.
Status keep_focus_off_windows_titled(const DesktopSession& session, const std::string& title);

// The chosen backend, connected. The shortcut layer calls `on_shortcut` with every press and
// release through `dispatch` (the main loop's, keeping the order; it must not block), and
// `on_refused` with a shortcut the desktop turned out not to give its keys. Where the
// GlobalShortcuts portal turns out not to be there, the X11 key grab serves, and the log says so.
Result<std::unique_ptr<GlobalKeys>> open_global_keys(
    const DesktopSession& session, ShortcutHandler on_shortcut,
    std::function<void(std::function<void()>)> dispatch, ShortcutRefusedHandler on_refused);
Result<std::unique_ptr<Clipboard>> open_clipboard(const DesktopSession& session);
std::unique_ptr<ScreenCapture> open_screen_capture(const DesktopSession& session);

// The RemoteDesktop portal's permission kept between starts, so that the desktop asks the
// person once: the token the last session left (empty for none), and where a new one goes.
struct PasteConsent {
  std::string restore_token;
  std::function<void(const std::string& token)> keep_restore_token;
};
Result<std::unique_ptr<Paste>> open_paste(const DesktopSession& session, PasteConsent consent);

}  // namespace dravik::platform
