/*
 * Lists the monitors of an X display and copies a rectangle of its root window into 8-bit RGBA
 * rows, top to bottom. Each call opens its own connection and closes it on return, so nothing is
 * kept between list_screens and capture; the Screen given to capture is therefore fitted to the
 * root window's size at that moment. Colours are unpacked with the masks that the image reports,
 * not with an assumed pixel layout.
 */
#include "platform/x11/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

namespace dravik::platform {

namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

// XDestroyImage is a macro, so it needs this wrapper to serve as a deleter.
struct DestroyImage {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

Result<DisplayHandle> open_display() {
  DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) return make_error("Failed to open the X display");
  return display;
}

// The bit position and width of a colour mask, to scale its value to 8 bits.
struct Channel {
  int shift = 0;
  unsigned long max = 0;
};

Channel channel_of(unsigned long mask) {
  Channel channel;
  // Without this check the loop below would never end on an empty mask. A mask of 0xF800 gives
  // shift 11 and max 31.
  if (mask == 0) return channel;
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++channel.shift;
  }
  channel.max = mask;
  return channel;
}

std::uint8_t scale(unsigned long pixel, const Channel& channel) {
  if (channel.max == 0) return 0;
  // Multiplying before dividing keeps the precision: in a 5-bit channel 16 becomes 16 * 255 / 31 =
  // 131, and the full value 31 becomes 255.
  return static_cast<std::uint8_t>(((pixel >> channel.shift) & channel.max) * 255 / channel.max);
}

}  // namespace

Result<std::vector<Screen>> X11ScreenCapture::list_screens() {
  auto display = open_display();
  if (!display) return make_error(display.error());
  Display* dpy = display->get();
  Window root = DefaultRootWindow(dpy);
  std::vector<Screen> screens;
  int event_base = 0;
  int error_base = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base)) {
    int count = 0;
    // True asks for the active monitors only.
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
    for (int i = 0; i < count; ++i) {
      char* name = XGetAtomName(dpy, monitors[i].name);
      // A negative size becomes 0 rather than a huge unsigned number.
      screens.push_back(Screen{name != nullptr ? name : "", monitors[i].x, monitors[i].y,
                               static_cast<std::uint32_t>(std::max(monitors[i].width, 0)),
                               static_cast<std::uint32_t>(std::max(monitors[i].height, 0))});
      if (name != nullptr) XFree(name);
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return screens;
  }
  // Without XRandR the whole root window is the one screen.
  int number = DefaultScreen(dpy);
  screens.push_back(Screen{"screen", 0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy, number)),
                           static_cast<std::uint32_t>(DisplayHeight(dpy, number))});
  return screens;
}

Result<ScreenImage> X11ScreenCapture::capture(const Screen& screen) {
  auto display = open_display();
  if (!display) return make_error(display.error());
  Display* dpy = display->get();
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, root, &attributes)) {
    return make_error("Failed to read the root window's size");
  }
  // XGetImage outside the root window is a protocol error, which would end the process.
  const int x = std::clamp(screen.x, 0, attributes.width);
  const int y = std::clamp(screen.y, 0, attributes.height);
  // Cuts off what hangs over the right edge: with a root window 1920 wide, a screen at x 1600 and
  // 800 wide gives 320. One that starts at or past the edge gives 0 and is rejected below.
  const int width = std::min<int>(static_cast<int>(screen.width), attributes.width - x);
  const int height = std::min<int>(static_cast<int>(screen.height), attributes.height - y);
  if (width <= 0 || height <= 0) return make_error("The screen lies outside the display");
  std::unique_ptr<XImage, DestroyImage> image(
      XGetImage(dpy, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                AllPlanes, ZPixmap));
  if (!image) return make_error("Failed to capture the screen");

  const Channel red = channel_of(image->red_mask);
  const Channel green = channel_of(image->green_mask);
  const Channel blue = channel_of(image->blue_mask);
  ScreenImage result;
  result.width = static_cast<std::uint32_t>(width);
  result.height = static_cast<std::uint32_t>(height);
  // Starting from std::size_t keeps the product out of 32-bit arithmetic; 1920 by 1080 takes
  // 8294400 bytes.
  result.pixels.resize(std::size_t{result.width} * result.height * 4);
  for (int row = 0; row < height; ++row) {
    std::uint8_t* out = &result.pixels[std::size_t(row) * result.width * 4];
    for (int column = 0; column < width; ++column, out += 4) {
      // XGetPixel deals with the image's byte order, bits per pixel and row padding, so the masks
      // apply to its result directly.
      unsigned long pixel = XGetPixel(image.get(), column, row);
      out[0] = scale(pixel, red);
      out[1] = scale(pixel, green);
      out[2] = scale(pixel, blue);
      // Alpha is set to opaque throughout; spare bits in the X pixel are ignored.
      out[3] = 255;
    }
  }
  return result;
}

}  // namespace dravik::platform
