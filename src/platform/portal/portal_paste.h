#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/paste.h"
#include "platform/x11/x11_clipboard.h"

namespace dravik::platform {

struct PortalPasteOptions {
  // The token an earlier session left, which lets the desktop skip asking the person again;
  // empty for none.
  std::string restore_token;
  // Receives the token of each new session where the portal offers persistence, to be kept
  // for the next start.
  std::function<void(const std::string& token)> keep_restore_token;
  std::string session_token = "app_ovrant_dravik_paste";
};

// The paste keys sent through the desktop portal's RemoteDesktop interface, a session with the
// keyboard alone (KDE Plasma, GNOME). The desktop may ask the person once whether Dravik may
// control the keyboard; where the portal offers persistence the session asks to be remembered
// until revoked and hands its token to `keep_restore_token`. Only the paste keys are ever sent:
// the text itself goes through the clipboard, since keys of characters outside the keyboard's
// layout (é, €, 中) are dropped on the way.
class PortalPaste {
 public:
  // Opens the session (which may show the desktop's consent dialog and waits for the answer);
  // fails, beginning "not available", without the portal's keyboard, or when the person said no.
  static Result<std::unique_ptr<PortalPaste>> create(PortalPasteOptions options);
  ~PortalPaste();
  PortalPaste(const PortalPaste&) = delete;
  PortalPaste& operator=(const PortalPaste&) = delete;

  // The keys, modifiers first and released last, into whatever has the keyboard focus. A session
  // the desktop closed meanwhile is opened again once.
  Status send_paste(PasteKeys keys);

  struct Impl;

 private:
  explicit PortalPaste(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::platform
