#include "platform/xtest_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dravik::testing {
namespace {

KeySym keysym_of(std::string_view name) {
  if (name == "ctrl") return XK_Control_L;
  if (name == "alt") return XK_Alt_L;
  if (name == "shift") return XK_Shift_L;
  if (name == "super") return XK_Super_L;
  return XStringToKeysym(std::string(name).c_str());
}

}  // namespace

struct XTestKeys::Connection {
  Display* display = nullptr;

  // The key codes of "a+b+c", in that order; a name the keyboard lacks fails the test.
  std::vector<KeyCode> keycodes(const std::string& keys) const {
    std::vector<KeyCode> codes;
    std::string_view rest = keys;
    while (!rest.empty()) {
      const std::size_t plus = rest.find('+');
      const std::string_view name = rest.substr(0, plus);
      const KeyCode code = XKeysymToKeycode(display, keysym_of(name));
      EXPECT_NE(code, 0) << "no key " << name << " on the test display";
      if (code != 0) codes.push_back(code);
      rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    }
    return codes;
  }
};

XTestKeys::XTestKeys() : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(nullptr);
  EXPECT_NE(connection_->display, nullptr) << "cannot open the test display";
}

XTestKeys::~XTestKeys() {
  if (connection_->display != nullptr) XCloseDisplay(connection_->display);
}

void XTestKeys::send(const std::string& keys, bool press, std::chrono::milliseconds first_delay) {
  Display* display = connection_->display;
  if (display == nullptr) return;
  std::vector<KeyCode> codes = connection_->keycodes(keys);
  if (!press) std::ranges::reverse(codes);
  auto delay = static_cast<unsigned long>(first_delay.count());
  for (KeyCode code : codes) {
    XTestFakeKeyEvent(display, code, press ? True : False, delay);
    delay = 0;
  }
  // The server holds back this connection's later requests until a delayed event is generated,
  // so the reply to the sync comes after them all.
  XSync(display, False);
}

void XTestKeys::hold(const std::string& keys, std::chrono::milliseconds held) {
  send(keys, true, std::chrono::milliseconds(0));
  send(keys, false, held);
}

void XTestKeys::press(const std::string& keys) { send(keys, true, std::chrono::milliseconds(0)); }

void XTestKeys::release(const std::string& keys) {
  send(keys, false, std::chrono::milliseconds(0));
}

}  // namespace dravik::testing
