#include "platform/desktop_backends.h"

#include <fmt/format.h>

#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/virtual_keyboard_paste.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_paste.h"

namespace dravik::platform {

ShortcutBackend choose_shortcut_backend(const DesktopSession&) { return ShortcutBackend::X11Grab; }

PasteBackend choose_paste_backend(const DesktopSession& session) {
  // XTest reaches only X11 clients; a compositor's virtual keyboard reaches every window.
  return session.virtual_keyboard ? PasteBackend::VirtualKeyboard : PasteBackend::XTest;
}

ClipboardBackend choose_clipboard_backend(const DesktopSession& session) {
  // Where the compositor bridges the X selection only while an X11 window is active, a text
  // set there would reach Wayland applications stale; data-control sets the seat's own.
  return session.data_control ? ClipboardBackend::DataControl : ClipboardBackend::XSelection;
}

std::string_view describe(ShortcutBackend backend) {
  switch (backend) {
    case ShortcutBackend::X11Grab:
      return "X11 key grab";
  }
  return "X11 key grab";
}

std::string_view describe(PasteBackend backend) {
  switch (backend) {
    case PasteBackend::XTest:
      return "XTest";
    case PasteBackend::VirtualKeyboard:
      return "virtual keyboard";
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

std::string describe_backends(const DesktopSession& session) {
  return fmt::format("desktop: {}; shortcut: {}; paste: {}; clipboard: {}",
                     describe_desktop(session), describe(choose_shortcut_backend(session)),
                     describe(choose_paste_backend(session)),
                     describe(choose_clipboard_backend(session)));
}

Result<std::unique_ptr<GlobalKeys>> open_global_keys(
    const DesktopSession& session, ShortcutHandler on_shortcut,
    std::function<void(std::function<void()>)> dispatch) {
  switch (choose_shortcut_backend(session)) {
    case ShortcutBackend::X11Grab: {
      auto made = X11GlobalKeys::create(X11GlobalKeysOptions{
          .display = {}, .on_shortcut = std::move(on_shortcut), .dispatch = std::move(dispatch)});
      if (!made) return Error{made.error()};
      return std::unique_ptr<GlobalKeys>(std::move(*made));
    }
  }
  return make_error("No global shortcuts");
}

Result<std::unique_ptr<Clipboard>> open_clipboard(const DesktopSession& session) {
  auto opened = [](auto made) -> Result<std::unique_ptr<Clipboard>> {
    if (!made) return Error{made.error()};
    return std::unique_ptr<Clipboard>(std::move(*made));
  };
  switch (choose_clipboard_backend(session)) {
    case ClipboardBackend::XSelection:
      return opened(X11Clipboard::open());
    case ClipboardBackend::DataControl:
      return opened(DataControlClipboard::open());
  }
  return make_error("No clipboard");
}

Result<std::unique_ptr<Paste>> open_paste(const DesktopSession& session) {
  auto opened = [](auto made) -> Result<std::unique_ptr<Paste>> {
    if (!made) return Error{made.error()};
    return std::unique_ptr<Paste>(std::move(*made));
  };
  switch (choose_paste_backend(session)) {
    case PasteBackend::XTest:
      return opened(X11Paste::open());
    case PasteBackend::VirtualKeyboard:
      return opened(VirtualKeyboardPaste::open(session));
  }
  return make_error("No paste");
}

}  // namespace dravik::platform
