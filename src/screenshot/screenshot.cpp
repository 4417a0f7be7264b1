/*
 * Captures the first listed screen, scales it to a fixed size and returns it as PNG bytes in
 * memory. `take_screenshot` runs the whole path and passes on the first error as a Result. It also
 * checks the pixel buffer, which `resize_screenshot` and `encode_png` index without checks of
 * their own.
 */
#include "screenshot/screenshot.h"

#include <png.h>

#include <cstring>

#include "platform/desktop_backends.h"

namespace dravik::screenshot {

namespace {

// Called by libpng for each piece of output; the io pointer is the `out` vector that `encode_png`
// registered, so the pieces gather there in order.
void append_png_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// The bytes are already in the vector, so there is nothing to flush. It is still passed, since
// libpng would replace a null callback with one that treats the io pointer as a FILE.
void flush_nothing(png_structp) {}

}  // namespace

Result<std::vector<std::uint8_t>> take_screenshot() {
  std::unique_ptr<platform::ScreenCapture> capture =
      platform::open_screen_capture(platform::desktop_session());
  auto screens = capture->list_screens();
  if (!screens) return make_error(screens.error());
  if (screens->empty()) return make_error("No screens found for screenshot");
  auto captured = capture->capture(screens->front());
  if (!captured) return make_error(captured.error());
  // Four bytes per pixel: a 1920 by 1080 capture must hold exactly 8294400 bytes. Widening to
  // size_t first keeps the product out of 32-bit arithmetic.
  if (captured->width == 0 || captured->height == 0 ||
      captured->pixels.size() != std::size_t{captured->width} * captured->height * 4) {
    return make_error("Failed to create source image");
  }
  return encode_png(resize_screenshot(*captured));
}

RgbaImage resize_screenshot(const RgbaImage& captured) {
  RgbaImage result;
  result.width = kScreenshotWidth;
  result.height = kScreenshotHeight;
  result.pixels.resize(std::size_t{kScreenshotWidth} * kScreenshotHeight * 4);
  // The axes scale separately, so a capture with other proportions is stretched to fit, not
  // cropped.
  const double x_scale = static_cast<double>(captured.width) / kScreenshotWidth;
  const double y_scale = static_cast<double>(captured.height) / kScreenshotHeight;
  std::vector<std::uint32_t> source_x(kScreenshotWidth);
  for (std::uint32_t x = 0; x < kScreenshotWidth; ++x) {
    // Takes the source pixel under the centre of the target pixel, worked out once for all rows.
    // At a scale of 2, targets 0 and 1 read columns 1 and 3; at 0.5, targets 0, 1 and 2 read 0, 0
    // and 1. The half-pixel offset keeps the last index below the captured width.
    source_x[x] = static_cast<std::uint32_t>((x + 0.5) * x_scale);
  }
  for (std::uint32_t y = 0; y < kScreenshotHeight; ++y) {
    const auto sy = static_cast<std::uint32_t>((y + 0.5) * y_scale);
    const std::uint8_t* row = &captured.pixels[std::size_t{sy} * captured.width * 4];
    std::uint8_t* out = &result.pixels[std::size_t{y} * kScreenshotWidth * 4];
    for (std::uint32_t x = 0; x < kScreenshotWidth; ++x) {
      std::memcpy(out + std::size_t{x} * 4, row + std::size_t{source_x[x]} * 4, 4);
    }
  }
  return result;
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return make_error("Failed to start the PNG encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return make_error("Failed to start the PNG encoder");
  }
  std::vector<std::uint8_t> out;
  // libpng takes a table of row pointers. They point into `image.pixels`, so nothing is copied; at
  // width 10, row 3 starts at byte 120.
  std::vector<png_const_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = &image.pixels[std::size_t{y} * image.width * 4];
  }
  // libpng reports errors by longjmp; nothing here owns resources that it would skip.
  if (setjmp(png_jmpbuf(png))) {
    // Reached when a libpng call below fails. Both structs are freed, and the bytes gathered so
    // far are dropped with `out`.
    png_destroy_write_struct(&png, &info);
    return make_error("Failed to encode the screenshot as PNG");
  }
  png_set_write_fn(png, &out, append_png_bytes, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace dravik::screenshot
