/*
 * Asks the desktop portal for a picture of the desktop and turns the file it names into opaque
 * RGBA pixels in memory. Each capture opens its own bus, checks that the interface exists, sends
 * one request and reads the returned URI; nothing is kept between captures. The picture file is
 * deleted once it has been read.
 */
#include "platform/portal/portal_screenshot.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <memory>

#include "platform/portal/portal_bus.h"

namespace dravik::platform {
namespace {

constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
// A desktop whose screenshot service is missing leaves the request unanswered.
constexpr std::chrono::seconds kAnswerBound{20};

// Pixbufs are reference-counted GObjects, so the smart pointers drop a reference instead of
// calling delete.
struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

Result<ScreenImage> read_picture(const char* uri) {
  GError* error = nullptr;
  char* path = g_filename_from_uri(uri, nullptr, &error);
  if (path == nullptr) {
    std::string text = error != nullptr ? error->message : "not a file";
    g_clear_error(&error);
    return make_error(fmt::format("the desktop's picture is not a file ({})", text));
  }
  // Decodes the whole picture into memory, which is why the file can be removed before the result
  // is checked; an unreadable file is removed too.
  std::unique_ptr<GdkPixbuf, PixbufUnref> loaded(gdk_pixbuf_new_from_file(path, &error));
  // The desktop wrote the file for this picture alone (GNOME's into the person's Pictures
  // folder): one would pile up there at every shortcut.
  g_remove(path);
  g_free(path);
  if (!loaded) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error("cannot read the desktop's picture: " + text);
  }
  // The picture in 8-bit RGBA, whatever channels the file had.
  std::unique_ptr<GdkPixbuf, PixbufUnref> rgba(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8) {
    return make_error("the desktop's picture is not in 8-bit colour");
  }
  ScreenImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  // Rows in the pixbuf may carry padding, so input rows advance by the stride while output rows
  // are packed at width * 4 bytes.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // Widened before multiplying: 40000 x 30000 pixels need 4,800,000,000 bytes, more than 32 bits
  // can hold.
  image.pixels.resize(std::size_t{image.width} * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const guchar* in = pixels + row * stride;
    std::uint8_t* out = &image.pixels[std::size_t{row} * image.width * 4];
    for (std::uint32_t column = 0; column < image.width; ++column, in += 4, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      // Alpha is forced to opaque, whatever the file held.
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace

Result<std::vector<Screen>> PortalScreenshot::list_screens() {
  return std::vector<Screen>{Screen{.name = "desktop"}};
}

Result<ScreenImage> PortalScreenshot::capture(const Screen&) {
  auto bus = PortalBus::open();
  if (!bus) return make_error("The desktop takes no screenshot: " + bus.error());
  // Checked first so that a missing interface fails at once instead of after the request's time
  // limit.
  if ((*bus)->version(kScreenshot) == 0) {
    return make_error("The desktop takes no screenshot: its portal has no Screenshot");
  }
  auto answered = (*bus)->request(
      kScreenshot, "Screenshot",
      [](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        // The picture as it is, without the desktop's dialog.
        g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        return g_variant_new("(s@a{sv})", "", g_variant_builder_end(&options));
      },
      kAnswerBound);
  if (!answered) return make_error("The desktop gave no screenshot: " + answered.error());
  if (answered->code != 0) {
    return make_error(
        fmt::format("The desktop refused the screenshot (answer {})", answered->code));
  }
  // Points into the answer's results, which outlive the read below; a missing entry or one that is
  // not a string fails the lookup.
  const char* uri = nullptr;
  if (!g_variant_lookup(answered->results.get(), "uri", "&s", &uri)) {
    return make_error("The desktop's screenshot came without a picture");
  }
  auto image = read_picture(uri);
  if (!image) return make_error("The desktop's screenshot: " + image.error());
  return image;
}

}  // namespace dravik::platform
