/*
 * Drives windows on an X display for the tests, partly by running command-line tools and partly by
 * calling Xlib directly. A test usually finds a window by title, reads its geometry once, and
 * passes that geometry to the pointing, typing and grabbing functions, which add the window's
 * position to turn window coordinates into screen coordinates. A geometry is therefore a snapshot,
 * and has to be read again after the window moves. Failed tool runs are mostly recorded as
 * non-fatal test failures, so callers still get a result to look at. Each Xlib function opens its
 * own display connection and closes it before returning.
 */
#include "app/window_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

// Last: its macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>

namespace dravik::testing {

namespace fs = std::filesystem;

// Three bytes per pixel, row after row: in a 500-pixel-wide grab, (250, 30) starts at byte (30 *
// 500 + 250) * 3 = 45750. Past the end of the data it returns -1 in each channel, which no real
// colour equals.
std::array<int, 3> Pixels::pixel(int x, int y) const {
  size_t i = (static_cast<size_t>(y) * at.width + x) * 3;
  if (i + 2 >= rgb.size()) return {-1, -1, -1};
  // A plain char may be signed, so without the cast a channel of 200 would come out negative.
  return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
          static_cast<unsigned char>(rgb[i + 2])};
}

// The right and bottom edges are excluded. Where both grabs lack data the pixels count as equal,
// so two empty grabs differ by 0.
int Pixels::differing(const Pixels& other, int x0, int y0, int x1, int y1) const {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) count += pixel(x, y) != other.pixel(x, y) ? 1 : 0;
  }
  return count;
}

int Pixels::unlike(std::array<int, 3> colour, int tolerance, int x0, int y0, int x1, int y1) const {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::array<int, 3> p = pixel(x, y);
      bool far = false;
      // One channel beyond the tolerance is enough. With a tolerance of 30, a channel of 100 still
      // matches 130 but not 131.
      for (int c = 0; c < 3; ++c) far = far || std::abs(p[c] - colour[c]) > tolerance;
      count += far ? 1 : 0;
    }
  }
  return count;
}

CommandResult xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult result = run_command(argv);
  // A non-fatal check, so the result is returned even after a failure. The message uses the first
  // argument, so `args` must not be empty.
  EXPECT_EQ(result.exit_code, 0) << "xdotool " << args.front() << ": " << result.err;
  return result;
}

std::optional<std::string> find_window(const std::string& title,
                                       std::chrono::milliseconds timeout) {
  std::string window_id;
  bool found = wait_until(
      [&] {
        // Calls run_command directly because finding no window yet is normal while polling, and
        // xdotool() would record it as a test failure.
        CommandResult search = run_command({"xdotool", "search", "--onlyvisible", "--name", title});
        // The search prints one id per line; the first is kept.
        window_id = search.out.substr(0, search.out.find('\n'));
        return search.exit_code == 0 && !window_id.empty();
      },
      timeout);
  return found ? std::optional(window_id) : std::nullopt;
}

// A single look without waiting; callers that expect a change poll it themselves.
bool window_visible(const std::string& title) {
  return run_command({"xdotool", "search", "--onlyvisible", "--name", title}).exit_code == 0;
}

Geometry window_geometry(const std::string& window_id) {
  Geometry window;
  CommandResult shape = xdotool({"getwindowgeometry", "--shell", window_id});
  std::smatch value;
  // Reads the NAME=value lines of the shell format. Only digits are accepted, and a field that is
  // not found fails the test and stays 0.
  for (auto [name, field] : {std::pair{"X", &window.x},
                             {"Y", &window.y},
                             {"WIDTH", &window.width},
                             {"HEIGHT", &window.height}}) {
    EXPECT_TRUE(
        std::regex_search(shape.out, value, std::regex(std::string("\\b") + name + "=(\\d+)")))
        << shape.out;
    if (!value.empty()) *field = std::stoi(value[1]);
  }
  return window;
}

void point_at(const Geometry& window, int x, int y) {
  xdotool({"mousemove", std::to_string(window.x + x), std::to_string(window.y + y)});
  wait_until(
      [&] {
        CommandResult at = run_command({"xdotool", "getmouselocation", "--shell"});
        // The newline ends the number, so waiting for X=12 is not satisfied by X=120.
        return at.out.find("X=" + std::to_string(window.x + x) + "\n") != std::string::npos;
      },
      std::chrono::seconds(5));
}

void click(const Geometry& window, int x, int y) {
  point_at(window, x, y);
  xdotool({"click", "1"});
}

namespace {

// Gives the input the focus, then types `text` into it, replacing what it held, until it holds
// `text`, read back by selecting it and copying it to the clipboard (xclip). A page that lags
// behind the keys loses some: each attempt types more slowly. On a loaded machine typing can
// outlast any fixed limit, so what is read back decides.
bool type_until_held(const std::function<void()>& focus, const std::string& text) {
  // Copies afresh at each poll, so keys that the page handles late still show up in a later
  // reading.
  auto held = [] {
    xdotool({"key", "ctrl+a", "ctrl+c"});
    return run_command({"xclip", "-o", "-selection", "clipboard"}).out;
  };
  std::string last;
  for (int delay_ms : {20, 60, 150}) {
    // Every attempt focuses and selects everything again, so that its typing replaces what the
    // previous attempt left.
    focus();
    xdotool({"key", "ctrl+a"});
    // The time limit grows with the text: 40 characters at a 20 ms delay get 10 s + 40 * 120 ms =
    // 14.8 s.
    const auto limit =
        std::chrono::seconds(10) + std::chrono::milliseconds(delay_ms + 100) * text.size();
    (void)run_command({"xdotool", "type", "--delay", std::to_string(delay_ms), text}, limit);
    if (wait_until([&] { return (last = held()) == text; }, std::chrono::seconds(10))) return true;
  }
  ADD_FAILURE() << "the input holds \"" << last << "\" instead of \"" << text << "\"";
  return false;
}

}  // namespace

bool type_into(const Geometry& window, int x, int y, const std::string& text) {
  return type_until_held([&] { click(window, x, y); }, text);
}

bool type_into_focused(const std::string& text) {
  // Focusing does nothing here, so the input must already have the focus and keep it through all
  // attempts.
  return type_until_held([] {}, text);
}

// DISPLAY must be set, as it begins the grab's input name: display ":99" and a window at 10,20
// give ":99+10,20". With `png` ffmpeg runs twice, so the saved picture and the returned pixels are
// two captures, taken one after the other.
Pixels grab(const Geometry& window, const fs::path& png, const char* keep_variable) {
  std::vector<std::string> argv = {
      "ffmpeg",
      "-loglevel",
      "error",
      "-f",
      "x11grab",
      "-video_size",
      std::to_string(window.width) + "x" + std::to_string(window.height),
      "-i",
      std::string(std::getenv("DISPLAY")) + "+" + std::to_string(window.x) + "," +
          std::to_string(window.y),
      "-frames:v",
      "1"};
  if (!png.empty()) {
    argv.insert(argv.end(), {"-y", png.string()});
    CommandResult saved = run_command(argv, std::chrono::seconds(30));
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    // Drops the two PNG arguments again, leaving the common ones for the raw grab.
    argv.resize(argv.size() - 2);
    if (const char* keep = keep_variable ? std::getenv(keep_variable) : nullptr) {
      fs::create_directories(keep);
      fs::copy_file(png, fs::path(keep) / png.filename(), fs::copy_options::overwrite_existing);
    }
  }
  // Raw rgb24 on standard output gives the three bytes per pixel without padding that pixel()
  // counts on.
  argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  CommandResult raw = run_command(argv, std::chrono::seconds(30));
  EXPECT_EQ(raw.exit_code, 0) << raw.err;
  return {window, raw.out};
}

void fill_screen(std::array<int, 3> colour) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // The test screen is TrueColor at 24 bits.
  const unsigned long pixel = (static_cast<unsigned long>(colour[0]) << 16) |
                              (static_cast<unsigned long>(colour[1]) << 8) |
                              static_cast<unsigned long>(colour[2]);
  // Setting the background alone repaints nothing; clearing the window makes it visible. Closing
  // the display then sends the queued requests.
  XSetWindowBackground(display, DefaultRootWindow(display), pixel);
  XClearWindow(display, DefaultRootWindow(display));
  XCloseDisplay(display);
}

namespace {

// Key repeat is a setting of the X server, so it outlasts this connection and affects every
// client.
void set_key_repeat(bool on) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  if (on) {
    XAutoRepeatOn(display);
  } else {
    XAutoRepeatOff(display);
  }
  XCloseDisplay(display);
}

}  // namespace

KeyRepeatOff::KeyRepeatOff() { set_key_repeat(false); }
// Turns repeat on whatever it was before, so of two overlapping guards the first to end already
// restores it.
KeyRepeatOff::~KeyRepeatOff() { set_key_repeat(true); }

bool screen_composited() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // The selection's suffix is the screen number, so this asks about screen 0.
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != 0;
  XCloseDisplay(display);
  return owned;
}

// `window_id` is the decimal id that find_window returns. True means that the request was sent,
// not that the window has closed, so callers wait for it to disappear.
bool close_like_a_window_manager(const std::string& window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window_id);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask, the server delivers the event to the client that created the window.
  const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  XCloseDisplay(display);
  return sent;
}

}  // namespace dravik::testing
