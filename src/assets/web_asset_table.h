#pragma once

// The pages, scripts, style sheets, interface texts, images and fonts built into
// the executable: each file a brotli stream under its key ("/assets/global.js"),
// found through a perfect hash and unpacked anew on every request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/gtk/webview_assets.h"

namespace dravik::assets {

// A read-only view of a blob (asset_blob.h); copies share the blob, which must
// outlive them (the embedded one lives as long as the process).
class WebAssetTable {
 public:
  // Checks the blob's layout; fails naming what is out of place.
  static Result<WebAssetTable> open(std::string_view blob);
  // The blob linked into this executable.
  static Result<WebAssetTable> embedded();

  // The key's stored stream, or nothing: one SipHash, one displacement, one compare.
  std::optional<std::string_view> find(std::string_view key) const;
  // The key's unpacked bytes; a missing key or a stream that does not unpack
  // gives nothing.
  std::optional<std::string> get(std::string_view key) const;
  // Every (key, stored stream) in entry order.
  std::vector<std::pair<std::string_view, std::string_view>> listing() const;
  std::size_t size() const { return entry_count_; }

 private:
  std::string_view blob_;
  std::uint64_t hash_key_ = 0;
  std::uint32_t pair_count_ = 0;
  std::uint32_t entry_count_ = 0;

  std::string_view entry_key(std::uint32_t index) const;
  std::string_view entry_stored(std::uint32_t index) const;
};

// Unpacks a whole brotli stream, 4096 bytes in and out at a time; nothing for a
// broken or cut-off stream.
std::optional<std::string> unpack_brotli(std::string_view stored);

// The shell's view of the table: the unpacked file with a content type for its name.
platform::AssetProvider asset_provider(WebAssetTable table);

}  // namespace dravik::assets
