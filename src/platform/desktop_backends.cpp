/*
 * Turns what is known of the desktop session into one backend each for shortcuts, pasting, the
 * clipboard and screenshots, and opens it. The choose functions decide from the session's fields
 * alone and touch nothing; the open functions switch on their answer, and describe_backends puts
 * the same answers into words. Only open_global_keys turns to a second backend when the chosen one
 * cannot be made, so the shortcut in use may differ from the one described. Nothing is remembered
 * between calls: the caller passes the session each time and owns what is opened.
 */
#include "platform/desktop_backends.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "log/modules.h"
#include "platform/own_programs.h"
#include "platform/portal/portal_global_keys.h"
#include "platform/portal/portal_paste.h"
#include "platform/portal/portal_screenshot.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/screencopy_capture.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/sway_keys.h"
#include "platform/wayland/virtual_keyboard_paste.h"
#include "platform/x11/screen_capture.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_paste.h"

namespace dravik::platform {
namespace {

// The session's sway IPC socket, as sway tells its clients; empty outside sway.
std::string sway_socket() {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* socket = std::getenv("SWAYSOCK");
  return socket != nullptr ? socket : "";
}

// Both must match: Plasma or GNOME run on X11 is not meant here and falls through to the X11
// choices.
bool on_wayland(const DesktopSession& session, Desktop desktop) {
  return session.display_server == DisplayServer::Wayland && session.desktop == desktop;
}

// The paste through the RemoteDesktop portal. Neither KWin nor mutter tells a program which
// application has the focus, so the keys are the ones that paste in terminals and GUI
// applications alike.
class RemoteDesktopPaste final : public Paste {
 public:
  explicit RemoteDesktopPaste(std::unique_ptr<PortalPaste> portal) : portal_(std::move(portal)) {}

  // Terminals insert the primary selection on these keys, so the text for such a paste belongs in
  // both selections (TextSelections::ClipboardAndPrimary).
  PasteKeys keys_for_focus() override { return PasteKeys::ShiftInsert; }

  // The outcome has no room for a reason, so the portal's error text is logged here before it is
  // reduced to Refused.
  PasteKeysOutcome send_keys(PasteKeys keys) override {
    if (Status sent = portal_->send_paste(keys); !sent.ok()) {
      platform_log().error("The RemoteDesktop portal sent no keys: {}", sent.error());
      return PasteKeysOutcome::Refused;
    }
    return PasteKeysOutcome::Sent;
  }

 private:
  std::unique_ptr<PortalPaste> portal_;
};

}  // namespace

ShortcutBackend choose_shortcut_backend(const DesktopSession& session) {
  if (on_wayland(session, Desktop::Sway)) return ShortcutBackend::SwayBindings;
  // GNOME binds shortcuts for programs through the portal from version 48 on.
  const bool gnome_with_portal =
      on_wayland(session, Desktop::Gnome) && session.gnome_version.value_or(0) >= 48;
  // An unknown GNOME version counts as 0 and so as too old: GNOME 47 or unknown on Wayland gets
  // the X11 grab, 48 the portal. Every session not matched above, X11 ones included, ends with the
  // grab too.
  return on_wayland(session, Desktop::KdePlasma) || gnome_with_portal
             ? ShortcutBackend::GlobalShortcutsPortal
             : ShortcutBackend::X11Grab;
}

// An X11 grab on Wayland misses keys typed into Wayland windows, so there the desktop's own
// settings have to hold the shortcut. GNOME 46 on Wayland gives GnomeSettings, GNOME 48 gives
// NotNeeded because the portal binds the key, and a Wayland desktop other than sway, Plasma and
// GNOME gives CompositorSettings.
TriggerBinding choose_trigger_binding(const DesktopSession& session) {
  if (session.display_server != DisplayServer::Wayland ||
      choose_shortcut_backend(session) != ShortcutBackend::X11Grab) {
    return TriggerBinding::NotNeeded;
  }
  return session.desktop == Desktop::Gnome ? TriggerBinding::GnomeSettings
                                           : TriggerBinding::CompositorSettings;
}

PasteBackend choose_paste_backend(const DesktopSession& session) {
  // XTest reaches only X11 clients; a compositor's virtual keyboard reaches every window, and
  // KWin and mutter, which offer none, send the portal's keys to every window.
  if (session.virtual_keyboard) return PasteBackend::VirtualKeyboard;
  // Tested after the virtual keyboard, which wins on any desktop that reports one.
  if (on_wayland(session, Desktop::KdePlasma) || on_wayland(session, Desktop::Gnome)) {
    return PasteBackend::RemoteDesktopPortal;
  }
  // What is left on Wayland has neither a virtual keyboard nor the portal path, for instance sway
  // without the former: None, since XTest would miss its Wayland windows.
  return session.display_server == DisplayServer::X11 ? PasteBackend::XTest : PasteBackend::None;
}

ClipboardBackend choose_clipboard_backend(const DesktopSession& session) {
  // Where the compositor bridges the X selection only while an X11 window is active, a text
  // set there would reach Wayland applications stale; data-control sets the seat's own.
  return session.data_control ? ClipboardBackend::DataControl : ClipboardBackend::XSelection;
}

ScreenCaptureBackend choose_screen_capture_backend(const DesktopSession& session) {
  // XWayland's root window shows X11 windows alone: on Wayland the compositor takes the picture.
  if (session.screencopy) return ScreenCaptureBackend::Screencopy;
  // From here the display server alone decides; which desktop runs on it plays no part.
  switch (session.display_server) {
    case DisplayServer::X11:
      return ScreenCaptureBackend::X11RootWindow;
    case DisplayServer::Wayland:
      return ScreenCaptureBackend::ScreenshotPortal;
  }
  // Reached only by a value outside the cases; without a return here the function would end
  // without a result, which is undefined. The describe functions end the same way.
  return ScreenCaptureBackend::X11RootWindow;
}

// The names are string literals, so the returned view stays valid for as long as the program runs.
std::string_view describe(ShortcutBackend backend) {
  switch (backend) {
    case ShortcutBackend::X11Grab:
      return "X11 key grab";
    case ShortcutBackend::GlobalShortcutsPortal:
      return "GlobalShortcuts portal";
    case ShortcutBackend::SwayBindings:
      return "sway bindings";
  }
  return "X11 key grab";
}

std::string_view describe(PasteBackend backend) {
  switch (backend) {
    case PasteBackend::XTest:
      return "XTest";
    case PasteBackend::VirtualKeyboard:
      return "virtual keyboard";
    case PasteBackend::RemoteDesktopPortal:
      return "RemoteDesktop portal";
    case PasteBackend::None:
      return "none";
  }
  return "XTest";
}

std::string_view describe(ClipboardBackend backend) {
  switch (backend) {
    case ClipboardBackend::XSelection:
      return "X selection";
    case ClipboardBackend::DataControl:
      return "data-control";
  }
  return "X selection";
}

std::string_view describe(ScreenCaptureBackend backend) {
  switch (backend) {
    case ScreenCaptureBackend::X11RootWindow:
      return "X11 root window";
    case ScreenCaptureBackend::Screencopy:
      return "screencopy";
    case ScreenCaptureBackend::ScreenshotPortal:
      return "Screenshot portal";
  }
  return "X11 root window";
}

// Opens nothing and can be called at any time. An X11 session with no virtual keyboard,
// data-control or screencopy reads "shortcut: X11 key grab; paste: XTest; clipboard: X selection;
// screenshot: X11 root window" after its desktop.
std::string describe_backends(const DesktopSession& session) {
  return fmt::format("desktop: {}; shortcut: {}; paste: {}; clipboard: {}; screenshot: {}",
                     describe_desktop(session), describe(choose_shortcut_backend(session)),
                     describe(choose_paste_backend(session)),
                     describe(choose_clipboard_backend(session)),
                     describe(choose_screen_capture_backend(session)));
}

Status keep_focus_off_windows_titled(const DesktopSession& session, const std::string& title) {
  // Having nothing to do counts as success, so a caller need not ask which desktop it is on.
  if (!on_wayland(session, Desktop::Sway)) return Ok{};
  return keep_windows_from_focus(sway_socket(), ::getpid(), title);
}

Result<std::unique_ptr<GlobalKeys>> open_global_keys(
    const DesktopSession& session, ShortcutHandler on_shortcut,
    std::function<void(std::function<void()>)> dispatch, ShortcutRefusedHandler on_refused) {
  // Moves the caller's handlers out, so it may run once per call at most; each path below returns
  // straight after it.
  auto x11_grab = [&]() -> Result<std::unique_ptr<GlobalKeys>> {
    auto made = X11GlobalKeys::create(X11GlobalKeysOptions{
        .display = {}, .on_shortcut = std::move(on_shortcut), .dispatch = std::move(dispatch)});
    if (!made) return Error{made.error()};
    return std::unique_ptr<GlobalKeys>(std::move(*made));
  };
  switch (choose_shortcut_backend(session)) {
    case ShortcutBackend::X11Grab:
      return x11_grab();
    case ShortcutBackend::GlobalShortcutsPortal: {
      // on_shortcut and dispatch are copied, not moved, because the X11 grab still needs them if
      // the portal fails. on_refused can be moved: the grab takes no such handler.
      auto made = PortalGlobalKeys::create(PortalGlobalKeysOptions{
          .on_shortcut = on_shortcut, .on_refused = std::move(on_refused), .dispatch = dispatch});
      if (made) return std::unique_ptr<GlobalKeys>(std::move(*made));
      platform_log().warn("shortcut: the GlobalShortcuts portal is {}; using the X11 key grab",
                          made.error());
      return x11_grab();
    }
    case ShortcutBackend::SwayBindings: {
      // sway runs the launcher beside this program as the trigger: it hands the key over
      // without loading what the application loads.
      Result<std::filesystem::path> launcher = own_program(kLauncherProgram);
      // Without the launcher sway would have no program to run on the key, so no binding is
      // attempted.
      if (!launcher.ok()) {
        platform_log().warn("shortcut: {}; using the X11 key grab", launcher.error());
        return x11_grab();
      }
      // No on_shortcut goes in here, as a key press starts the launcher instead; the handler stays
      // untouched for the fallback, and dispatch is copied for the same reason.
      auto made =
          SwayGlobalKeys::create(SwayGlobalKeysOptions{.socket_path = sway_socket(),
                                                       .trigger_program = launcher->string(),
                                                       .on_refused = std::move(on_refused),
                                                       .dispatch = dispatch});
      if (made) return std::unique_ptr<GlobalKeys>(std::move(*made));
      platform_log().warn(
          "shortcut: sway's bindings are not available ({}); using the X11 key grab", made.error());
      return x11_grab();
    }
  }
  return make_error("No global shortcuts");
}

Result<std::unique_ptr<Clipboard>> open_clipboard(const DesktopSession& session) {
  // Each backend returns a Result of its own pointer type, so the generic parameter lets one
  // lambda turn them all into the interface, passing the error text on.
  auto opened = [](auto made) -> Result<std::unique_ptr<Clipboard>> {
    if (!made) return Error{made.error()};
    return std::unique_ptr<Clipboard>(std::move(*made));
  };
  // The relay depends on GNOME under Wayland: GNOME on X11 has no Wayland applications to carry a
  // selection to and gets Absent.
  switch (choose_clipboard_backend(session)) {
    case ClipboardBackend::XSelection:
      // mutter carries the X selections over to its Wayland applications.
      return opened(X11Clipboard::open({}, on_wayland(session, Desktop::Gnome)
                                               ? SelectionRelay::Compositor
                                               : SelectionRelay::Absent));
    case ClipboardBackend::DataControl:
      return opened(DataControlClipboard::open());
  }
  return make_error("No clipboard");
}

// Gives a capture for every session and never null, so unlike the other open functions it has no
// error to return.
std::unique_ptr<ScreenCapture> open_screen_capture(const DesktopSession& session) {
  switch (choose_screen_capture_backend(session)) {
    case ScreenCaptureBackend::X11RootWindow:
      return std::make_unique<X11ScreenCapture>();
    case ScreenCaptureBackend::Screencopy:
      return std::make_unique<ScreencopyCapture>();
    case ScreenCaptureBackend::ScreenshotPortal:
      return std::make_unique<PortalScreenshot>();
  }
  return std::make_unique<X11ScreenCapture>();
}

Result<std::unique_ptr<Paste>> open_paste(const DesktopSession& session, PasteConsent consent) {
  auto opened = [](auto made) -> Result<std::unique_ptr<Paste>> {
    if (!made) return Error{made.error()};
    return std::unique_ptr<Paste>(std::move(*made));
  };
  switch (choose_paste_backend(session)) {
    case PasteBackend::XTest:
      return opened(X11Paste::open());
    case PasteBackend::VirtualKeyboard:
      return opened(VirtualKeyboardPaste::open(session));
    case PasteBackend::RemoteDesktopPortal: {
      // Only this backend uses the consent; the others leave the token and its callback unread.
      auto made = PortalPaste::create(
          PortalPasteOptions{.restore_token = std::move(consent.restore_token),
                             .keep_restore_token = std::move(consent.keep_restore_token)});
      if (!made) return Error{made.error()};
      // PortalPaste only sends keys; the wrapper adds the choice of keys that the Paste interface
      // asks for and owns the portal object from here on.
      return std::unique_ptr<Paste>(std::make_unique<RemoteDesktopPaste>(std::move(*made)));
    }
    // An ordinary result of the choice, not a failed opening: the caller gets an error to show and
    // no Paste object.
    case PasteBackend::None:
      return make_error("the desktop lets no program send keys");
  }
  return make_error("No paste");
}

}  // namespace dravik::platform
