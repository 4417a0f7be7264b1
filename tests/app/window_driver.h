#pragma once

// Driving the real application's windows under Xvfb as a user does: finding a window by its
// title, pointing and clicking with xdotool, and grabbing its pixels with ffmpeg's x11grab.
// No window manager runs, so keyboard focus follows the pointer.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/wait.h"

namespace dravik::testing {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// A window's pixels as packed RGB.
struct Pixels {
  Geometry at;
  std::string rgb;
  std::array<int, 3> pixel(int x, int y) const;
  // How many pixels of the area differ between two grabs of the same window.
  int differing(const Pixels& other, int x0, int y0, int x1, int y1) const;
  // How many pixels of the area differ from `colour` by more than `tolerance` in a channel.
  int unlike(std::array<int, 3> colour, int tolerance, int x0, int y0, int x1, int y1) const;
};

// Runs xdotool, failing the test when it does.
CommandResult xdotool(const std::vector<std::string>& args);

// The first visible window whose title matches `title` (a regular expression), waiting for it.
std::optional<std::string> find_window(const std::string& title, std::chrono::milliseconds timeout);
bool window_visible(const std::string& title);
Geometry window_geometry(const std::string& window_id);

// Points at `x`,`y` of the window and clicks there once the pointer has arrived (a click in
// the same request as the move can be lost).
void click(const Geometry& window, int x, int y);
// Types `text` into the input at `x`,`y`, replacing what it held, until the input holds it:
// a page that lags behind the keys can lose some of them. The input's text is read back by
// selecting it and copying it to the clipboard (xclip).
bool type_into(const Geometry& window, int x, int y, const std::string& text);
// The same for the input that has the keyboard focus.
bool type_into_focused(const std::string& text);
// Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool close_like_a_window_manager(const std::string& window_id);
// Moves the pointer onto the window, giving it the keyboard focus.
void point_at(const Geometry& window, int x, int y);

// While it lives, the X server repeats no key held down.
class KeyRepeatOff {
 public:
  KeyRepeatOff();
  ~KeyRepeatOff();
  KeyRepeatOff(const KeyRepeatOff&) = delete;
  KeyRepeatOff& operator=(const KeyRepeatOff&) = delete;
};

// Paints the screen's background (the root window) in one colour, so that what shows through a
// window is told apart from a window's black or white.
void fill_screen(std::array<int, 3> colour);
// Whether a compositor holds the screen (owns the _NET_WM_CM_S0 selection).
bool screen_composited();

// The window's pixels; with `png`, also saved there and, when the environment variable
// `keep_variable` names a folder, copied into it.
Pixels grab(const Geometry& window, const std::filesystem::path& png = {},
            const char* keep_variable = nullptr);

}  // namespace dravik::testing
