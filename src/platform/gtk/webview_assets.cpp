/*
 * Turns a request path into a status, a content type and a body, reading files only through the
 * provider it is handed. The path is cleaned up once, then candidate keys are looked up one after
 * another until the provider returns something. The key of the last lookup also decides whether
 * the body is treated as a page. The table provider owns its map and only reads it, so calls from
 * several threads do not disturb each other.
 */
#include "platform/gtk/webview_assets.h"

#include <glib.h>

#include <array>
#include <utility>

#include "log/modules.h"

namespace dravik::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied through. "%2F" gives 2
    // * 16 + 15 = 47, a "/". There is one pass only: "%2541" ends as "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Components split at "/" and "\", without empty ones and "."; ".." is kept, so a
// key can never climb out of the table's namespace into something else.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // A trailing separator leaves start at size(), one more empty part; the last part moves it past
  // size() and ends the loop. "assets//./app.js" becomes "/assets/app.js".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

bool ends_with_html(std::string_view key) { return key.ends_with(".html"); }

// Every byte that does not start a well-formed sequence becomes U+FFFD; GLib counts
// NUL as ill-formed too, which neither a path nor a page carries.
std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const gchar* end = nullptr;
    g_utf8_validate_len(text.data(), text.size(), &end);
    auto valid = static_cast<std::size_t>(end - text.data());
    out.append(text.substr(0, valid));
    text.remove_prefix(valid);
    if (!text.empty()) {
      out += "\xef\xbf\xbd";
      // Dropping a single byte makes every round advance, and validation resumes right behind it.
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

AssetProvider asset_table_provider(AssetTable table) {
  return [table = std::move(table)](std::string_view key) -> std::optional<WebAsset> {
    auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    // Returns a copy, so the caller may move the bytes out without emptying the table.
    return found->second;
  };
}

std::string mime_type_for_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
  }};
  for (const auto& [suffix, type] : types) {
    if (key.ends_with(suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

AssetAnswer answer_asset_request(const AssetProvider& assets, std::string_view path,
                                 const AssetServing& serving) {
  // A bare "/" becomes empty here and so means index.html below. This runs before decoding, so a
  // trailing "%2F" is not stripped.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = to_valid_utf8(percent_decode(path));
  if (decoded.empty()) {
    decoded = "index.html";
  } else {
    // Expects a leading "/"; any other first byte would be lost too.
    decoded.erase(0, 1);
  }

  std::optional<WebAsset> asset;
  std::string key = key_of(decoded);
  asset = assets(key);
  if (!asset) {
    platform_log().debug("Asset `{}` not found; fallback to {}.html", decoded, decoded);
    key = key_of(decoded + ".html");
    asset = assets(key);
  }
  if (!asset) {
    platform_log().debug("Asset `{}` not found; fallback to {}/index.html", decoded, decoded);
    key = key_of(decoded + "/index.html");
    asset = assets(key);
  }
  // Where the provider has "/index.html", no path gets further than this; the history page and the
  // 404 are reached only without it.
  if (!asset) {
    platform_log().debug("Asset `{}` not found; fallback to index.html", decoded);
    key = key_of("index.html");
    asset = assets(key);
  }
  // Without a separator, npos + 1 wraps to 0 and the whole text is the last component. "a.b/list"
  // counts as a route, "assets/app.js" does not.
  std::string_view last_component =
      std::string_view(decoded).substr(decoded.find_last_of("/\\") + 1);
  bool is_route = decoded == "index.html" || last_component.find('.') == std::string_view::npos;
  if (!asset && is_route && !serving.history_page.empty()) {
    platform_log().debug("Asset `{}` not found; fallback to {}", decoded, serving.history_page);
    key = key_of(serving.history_page);
    asset = assets(key);
  }
  if (!asset) {
    platform_log().error("asset not found: {}", decoded);
    return AssetAnswer{404, "text/plain", "asset not found: " + decoded};
  }
  // Tests the key that was found, since "settings" may have been answered by "/settings.html".
  // Other files keep their bytes untouched, as images and fonts are not text.
  if (ends_with_html(key)) asset->bytes = to_valid_utf8(asset->bytes);
  return AssetAnswer{200, std::move(asset->mime_type), std::move(asset->bytes)};
}

}  // namespace dravik::platform
