#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dravik::platform {

struct WebAsset {
  std::string mime_type;
  std::string bytes;
};

// Looks up a file of the embedded pages by key: its path with a leading "/", for
// example "/assets/global.js". May be called on any thread.
using AssetProvider = std::function<std::optional<WebAsset>(std::string_view key)>;

using AssetTable = std::map<std::string, WebAsset, std::less<>>;
AssetProvider asset_table_provider(AssetTable table);

// A content type that suits the file's name, for tables that store bytes only.
std::string mime_type_for_key(std::string_view key);

// How the shell answers its own origin beyond the table itself.
struct AssetServing {
  // The page a path without a file extension falls back to (empty: none): the
  // recorder's routes live in its address, so a reload of "/minimized" must
  // load the recorder page again.
  std::string history_page;
  // Sent as the Content-Security-Policy header of every answer (empty: none).
  std::string content_security_policy;
};

struct AssetAnswer {
  int status = 200;
  std::string mime_type;
  std::string body;
};

// The answer to a web view's request for `path` on the application's own origin:
// the path is decoded and normalised into a key, then tried as it is, with ".html",
// with "/index.html", as "index.html" and, for a route, as the history page.
// Nothing found is status 404, so that a page's loader gives up at once instead
// of retrying.
AssetAnswer answer_asset_request(const AssetProvider& assets, std::string_view path,
                                 const AssetServing& serving = {});

}  // namespace dravik::platform
