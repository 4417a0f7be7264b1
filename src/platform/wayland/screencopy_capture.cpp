/*
 * Lists the compositor's outputs and copies the content of one into an RGBA image. Both public
 * methods open a fresh Connection, whose registry callbacks collect the outputs and bind the two
 * globals, and its destructor gives everything back. A capture finds its output by name, waits
 * until the compositor describes the buffer it wants, makes shared memory of that shape, requests
 * the copy and waits for its outcome before converting the pixels. The listener callbacks run
 * inside the roundtrip and dispatch calls on the calling thread and write through raw pointers, so
 * the structs they fill must keep their address meanwhile.
 */
#include "platform/wayland/screencopy_capture.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace dravik::platform {
namespace {

struct Output {
  uint32_t global = 0;
  wl_output* output = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  // Width and height stay 0 until a mode event flagged as current arrives.
  int32_t width = 0;
  int32_t height = 0;
};

// One connection with the globals a capture needs.
struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;

  // The display goes last because destroying a proxy still uses its connection. The null checks
  // let connect() return early with a half-built object.
  ~Connection() {
    for (auto& output : outputs) wl_output_destroy(output->output);
    if (manager != nullptr) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm != nullptr) wl_shm_destroy(shm);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }
};

void output_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                     const char*, const char*, int32_t) {
  auto* output = static_cast<Output*>(data);
  output->x = x;
  output->y = y;
}
void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  // An output may announce several modes; without this test the last one announced would set the
  // size, whether in use or not.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->width = width;
  output->height = height;
}
// Nothing is needed from these two events, but libwayland aborts when an event arrives for an
// empty listener slot, so the handlers must exist.
void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, int32_t) {}
const wl_output_listener kOutputListener{output_geometry, output_mode, output_done, output_scale};

void capture_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                    uint32_t) {
  auto* connection = static_cast<Connection*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto output = std::make_unique<Output>();
    output->global = name;
    // Version 2 matches the four handlers of kOutputListener; version 4 adds events that would
    // need handlers too.
    output->output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    // The listener keeps the heap address of the Output, which stays the same when the unique_ptr
    // moves into the vector and when the vector grows.
    wl_output_add_listener(output->output, &kOutputListener, output.get());
    connection->outputs.push_back(std::move(output));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    connection->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    // Version 1 describes a single shm buffer per frame, so capture() can go on as soon as a
    // format is known. Version 3 offers several buffer kinds and ends the list with an event of
    // its own, which the waiting loop and kFrameListener would have to handle.
    connection->manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
  }
}
void capture_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kCaptureRegistry{capture_global, capture_global_remove};

Result<std::unique_ptr<Connection>> connect() {
  auto connection = std::make_unique<Connection>();
  connection->display = wl_display_connect(nullptr);
  if (connection->display == nullptr) return make_error("Cannot connect to the Wayland display");
  connection->registry = wl_display_get_registry(connection->display);
  // The listener must be in place before the first roundtrip, which delivers the globals. The
  // outputs are bound during that roundtrip, so their own events are sure to have come only after
  // the second.
  wl_registry_add_listener(connection->registry, &kCaptureRegistry, connection.get());
  // The globals, then the outputs' geometry and modes.
  if (wl_display_roundtrip(connection->display) < 0 ||
      wl_display_roundtrip(connection->display) < 0) {
    return make_error("The Wayland display closed the connection");
  }
  if (connection->manager == nullptr || connection->shm == nullptr) {
    return make_error("The compositor offers no screen copy");
  }
  return connection;
}

// A screen is named by its output's global, which every connection to the compositor shares.
std::string screen_name(const Output& output) {
  return "wl_output " + std::to_string(output.global);
}

struct Frame {
  // Empty means that no buffer event has come yet. A plain 0 could not say so, since 0 is the
  // value of WL_SHM_FORMAT_ARGB8888.
  std::optional<uint32_t> format;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
};

void frame_buffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
                  uint32_t height, uint32_t stride) {
  auto* frame = static_cast<Frame*>(data);
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->stride = stride;
}
void frame_flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
  static_cast<Frame*>(data)->flags = flags;
}
void frame_ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  static_cast<Frame*>(data)->ready = true;
}
void frame_failed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Frame*>(data)->failed = true;
}
const zwlr_screencopy_frame_v1_listener kFrameListener{frame_buffer, frame_flags, frame_ready,
                                                       frame_failed};

// The byte offsets of red, green and blue in a pixel of the shm formats compositors copy into;
// the formats are little-endian words, so ARGB8888 is B, G, R, A in memory.
struct Layout {
  int red, green, blue;
};
std::optional<Layout> layout_of(uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
      return Layout{2, 1, 0};
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
      // ABGR8888 lies in memory as R, G, B, A, hence the offsets 0, 1 and 2.
      return Layout{0, 1, 2};
    default:
      return std::nullopt;
  }
}

// Owns the shared memory on this side. MAP_FAILED and -1 mark what was not obtained, so a return
// between the steps releases just what exists; size must be set before the mapping is made,
// because munmap needs it.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  int fd = -1;
  ~Mapping() {
    if (data != MAP_FAILED) munmap(data, size);
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Result<std::vector<Screen>> ScreencopyCapture::list_screens() {
  auto connection = connect();
  if (!connection) return Error{connection.error()};
  std::vector<Screen> screens;
  for (const auto& output : (*connection)->outputs) {
    // An output without a current mode is listed as 0 by 0; a negative size would turn into a huge
    // unsigned number without the clamp.
    screens.push_back(Screen{screen_name(*output), output->x, output->y,
                             static_cast<std::uint32_t>(std::max(output->width, 0)),
                             static_cast<std::uint32_t>(std::max(output->height, 0))});
  }
  return screens;
}

Result<ScreenImage> ScreencopyCapture::capture(const Screen& screen) {
  auto connected = connect();
  if (!connected) return Error{connected.error()};
  Connection& connection = **connected;
  Output* output = nullptr;
  for (const auto& candidate : connection.outputs) {
    if (screen_name(*candidate) == screen.name) output = candidate.get();
  }
  if (output == nullptr) return make_error("The screen is gone");

  Frame frame;
  // The 0 leaves the mouse pointer out of the copy.
  zwlr_screencopy_frame_v1* copy =
      zwlr_screencopy_manager_v1_capture_output(connection.manager, 0, output->output);
  // Declared after the connection, the handle is destroyed before it on every return path, while
  // the display is still connected.
  std::unique_ptr<zwlr_screencopy_frame_v1, void (*)(zwlr_screencopy_frame_v1*)> frame_handle(
      copy, zwlr_screencopy_frame_v1_destroy);
  zwlr_screencopy_frame_v1_add_listener(copy, &kFrameListener, &frame);
  // The compositor dictates format, size and stride, so no buffer can be made before its event. A
  // failure may come instead and must end the wait too.
  while (!frame.format && !frame.failed) {
    if (wl_display_dispatch(connection.display) < 0) {
      return make_error("The Wayland display closed the connection");
    }
  }
  if (frame.failed) return make_error("The compositor could not copy the screen");
  const std::optional<Layout> layout = layout_of(*frame.format);
  if (!layout)
    return make_error(
        fmt::format("The screen copy comes in an unknown pixel format ({:#x})", *frame.format));
  // A stride may exceed the pixels of a row but not fall short: 1920 pixels need at least 7680
  // bytes, or the conversion below would read beyond the row.
  if (frame.width == 0 || frame.height == 0 || frame.stride < frame.width * 4) {
    return make_error("The compositor offered a buffer of no size");
  }

  Mapping mapping;
  // Widened before multiplying, so that the product is not cut to 32 bits: a stride of 7680 and
  // 1080 rows give 8294400 bytes.
  mapping.size = std::size_t{frame.stride} * frame.height;
  mapping.fd = memfd_create("dravik-screencopy", MFD_CLOEXEC);
  // A new memfd has length 0; it needs its full length before the mapping is touched, since access
  // past the end of the file raises SIGBUS.
  if (mapping.fd < 0 || ftruncate(mapping.fd, static_cast<off_t>(mapping.size)) != 0) {
    return make_error("Cannot make a buffer for the screen copy");
  }
  // MAP_SHARED makes the compositor's writes through the passed descriptor visible here; a private
  // mapping would not guarantee that.
  mapping.data = mmap(nullptr, mapping.size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.fd, 0);
  if (mapping.data == MAP_FAILED) return make_error("Cannot make a buffer for the screen copy");
  wl_shm_pool* pool =
      wl_shm_create_pool(connection.shm, mapping.fd, static_cast<int32_t>(mapping.size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(frame.width),
                                                static_cast<int32_t>(frame.height),
                                                static_cast<int32_t>(frame.stride), *frame.format);
  // The buffer keeps the pool's memory alive in the compositor, so the pool object can go at once.
  wl_shm_pool_destroy(pool);
  zwlr_screencopy_frame_v1_copy(copy, buffer);
  bool closed = false;
  // A lost connection sets a flag instead of returning, so that the buffer is destroyed on this
  // path as well.
  while (!frame.ready && !frame.failed && !closed) {
    closed = wl_display_dispatch(connection.display) < 0;
  }
  wl_buffer_destroy(buffer);
  if (closed) return make_error("The Wayland display closed the connection");
  if (frame.failed) return make_error("The compositor could not copy the screen");

  ScreenImage image;
  image.width = frame.width;
  image.height = frame.height;
  image.pixels.resize(std::size_t{frame.width} * frame.height * 4);
  // With the flag set the first row in memory is the bottom one: for a height of 1080, row 0 of
  // the image is read from row 1079.
  const bool upside_down = (frame.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  const auto* source = static_cast<const std::uint8_t*>(mapping.data);
  for (std::uint32_t row = 0; row < frame.height; ++row) {
    // Source rows are a stride apart and may end in padding, while the image's rows follow each
    // other at exactly width * 4 bytes.
    const std::uint8_t* in =
        source + std::size_t{upside_down ? frame.height - 1 - row : row} * frame.stride;
    std::uint8_t* out = &image.pixels[std::size_t{row} * frame.width * 4];
    for (std::uint32_t column = 0; column < frame.width; ++column, in += 4, out += 4) {
      out[0] = in[layout->red];
      out[1] = in[layout->green];
      out[2] = in[layout->blue];
      // The fourth byte is undefined in the X formats, so the image is made opaque whatever the
      // source holds.
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace dravik::platform
