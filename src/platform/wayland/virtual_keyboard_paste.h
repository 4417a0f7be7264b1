#pragma once

// The paste on a compositor with the virtual-keyboard protocol (sway and the other wlroots
// compositors): keys from a keyboard of Dravik's own, which reach Wayland and XWayland windows
// alike.

#include <memory>

#include "base/result.h"
#include "platform/desktop_session.h"
#include "platform/paste.h"

namespace dravik::platform {

// One keyboard for Dravik's life, with a full XKB keymap, made at open: a keyboard made for
// each paste loses its first key while the compositor gives it the focus.
class VirtualKeyboardPaste final : public Paste {
 public:
  // Connects to $WAYLAND_DISPLAY; fails without the protocol.
  static Result<std::unique_ptr<VirtualKeyboardPaste>> open(const DesktopSession& session);
  ~VirtualKeyboardPaste() override;
  VirtualKeyboardPaste(const VirtualKeyboardPaste&) = delete;
  VirtualKeyboardPaste& operator=(const VirtualKeyboardPaste&) = delete;

  // On sway the focused window's app id or X11 class tells it; where the application cannot be
  // told, Shift+Insert, which pastes in terminals and GUI applications alike.
  PasteKeys keys_for_focus() override;
  PasteKeysOutcome send_keys(PasteKeys keys) override;

  struct Impl;

 private:
  explicit VirtualKeyboardPaste(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::platform
