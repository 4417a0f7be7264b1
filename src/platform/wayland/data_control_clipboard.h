#pragma once

// The clipboard on a compositor with the wlroots data-control protocol (sway, KDE Plasma):
// the seat's own selections, set and read from a Wayland connection of Dravik's own, whichever
// window has the focus.

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/clipboard.h"

namespace dravik::platform {

// A thread of its own serves every request for the text until another program takes the
// selection or the object is destroyed.
class DataControlClipboard final : public Clipboard {
 public:
  // Connects to $WAYLAND_DISPLAY and starts the thread; fails without the protocol.
  static Result<std::unique_ptr<DataControlClipboard>> open();
  ~DataControlClipboard() override;
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  Status set_text(std::string text, TextSelections selections = TextSelections::Clipboard) override;
  Result<std::string> read_selected(std::chrono::milliseconds timeout) override;
  // Wayland has no clipboard manager protocol: the text ends with Dravik.
  Status hand_to_manager(std::chrono::milliseconds timeout) override;

  struct Impl;

 private:
  explicit DataControlClipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravik::platform
