/*
 * Reads the asset blob in place and unpacks single files from it. open() checks the counts and
 * every offset once, so the later accessors can cut views out of the blob without checks of their
 * own. find() hashes a key to one entry, get() unpacks what it finds, and asset_provider() wraps
 * that for the platform layer with a MIME type. Keys and stored streams are handed out as views,
 * so the blob's bytes must outlive them.
 */
#include "assets/web_asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "assets/asset_blob.h"
#include "assets/page_assets.h"
#include "assets/perfect_hash.h"

namespace dravik::assets {
namespace {

constexpr std::size_t kStep = 4096;

// Goes from the highest byte down, shifting as it goes. The caller makes sure that at + width lies
// inside the blob.
std::uint64_t read_le(std::string_view blob, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(blob[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Passing the entry count as the index gives the end of the list, which open() uses to see whether
// the list is complete.
std::size_t entry_at(std::uint32_t pair_count, std::uint32_t index) {
  return kBlobHeaderSize + std::size_t{pair_count} * kBlobPairSize +
         std::size_t{index} * kBlobEntrySize;
}

}  // namespace

Result<WebAssetTable> WebAssetTable::open(std::string_view blob) {
  if (blob.size() < kBlobHeaderSize || !blob.starts_with(kBlobMagic)) {
    return make_error("the asset blob has no header");
  }
  WebAssetTable table;
  table.blob_ = blob;
  table.hash_key_ = read_le(blob, 8, 8);
  table.pair_count_ = static_cast<std::uint32_t>(read_le(blob, 16, 4));
  table.entry_count_ = static_cast<std::uint32_t>(read_le(blob, 20, 4));
  // Both counts serve as divisors in find(), so one being 0 while the other is not must not get
  // through. Both 0 is a valid empty table.
  if ((table.pair_count_ == 0) != (table.entry_count_ == 0)) {
    return make_error("the asset blob has entries without displacement pairs");
  }
  if (entry_at(table.pair_count_, table.entry_count_) > blob.size()) {
    return make_error("the asset blob's entry list is cut off");
  }
  for (std::uint32_t i = 0; i < table.entry_count_; ++i) {
    std::size_t at = entry_at(table.pair_count_, i);
    // The first pair of numbers locates the key, the second, 16 bytes on, the stored stream.
    for (std::size_t field : {at, at + 16}) {
      std::uint64_t offset = read_le(blob, field, 8);
      std::uint64_t length = read_le(blob, field + 8, 8);
      // Written as a subtraction because offset + length could overflow and wrap to a small
      // number; the first test keeps the subtraction from going below 0.
      if (offset > blob.size() || length > blob.size() - offset) {
        return make_error(fmt::format("the asset blob's entry {} lies outside it", i));
      }
    }
  }
  return table;
}

Result<WebAssetTable> WebAssetTable::embedded() { return open(page_assets_blob()); }

std::string_view WebAssetTable::entry_key(std::uint32_t index) const {
  std::size_t at = entry_at(pair_count_, index);
  return blob_.substr(read_le(blob_, at, 8), read_le(blob_, at + 8, 8));
}

std::string_view WebAssetTable::entry_stored(std::uint32_t index) const {
  std::size_t at = entry_at(pair_count_, index) + 16;
  return blob_.substr(read_le(blob_, at, 8), read_le(blob_, at + 8, 8));
}

std::optional<std::string_view> WebAssetTable::find(std::string_view key) const {
  if (pair_count_ == 0) return std::nullopt;
  KeyHashes hashes = key_hashes(key, hash_key_);
  std::size_t pair = kBlobHeaderSize + std::size_t{hashes.g % pair_count_} * kBlobPairSize;
  auto d1 = static_cast<std::uint32_t>(read_le(blob_, pair, 4));
  auto d2 = static_cast<std::uint32_t>(read_le(blob_, pair + 4, 4));
  std::uint32_t index = displaced_index(hashes, d1, d2, entry_count_);
  // The hash leads every key to some entry, also one that was never stored, so only this
  // comparison tells a hit from a miss.
  if (entry_key(index) != key) return std::nullopt;
  return entry_stored(index);
}

// Gives nothing both for an unknown key and for a stream that does not unpack. Nothing is cached:
// each call unpacks again.
std::optional<std::string> WebAssetTable::get(std::string_view key) const {
  std::optional<std::string_view> stored = find(key);
  if (!stored) return std::nullopt;
  return unpack_brotli(*stored);
}

std::vector<std::pair<std::string_view, std::string_view>> WebAssetTable::listing() const {
  std::vector<std::pair<std::string_view, std::string_view>> all;
  all.reserve(entry_count_);
  // Entries come in slot order, not sorted by key.
  for (std::uint32_t i = 0; i < entry_count_; ++i) all.emplace_back(entry_key(i), entry_stored(i));
  return all;
}

std::optional<std::string> unpack_brotli(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  std::size_t left = stored.size();
  std::uint8_t chunk[kStep];
  while (true) {
    // Input goes in by at most 4096 bytes: a stream of 10000 is fed as 4096, 4096 and 1808.
    std::size_t fed = std::min(left, kStep);
    std::size_t available_in = fed;
    const std::uint8_t* in = next_in;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // One piece of input can unpack to far more than a chunk, so the decoder is called until it
    // stops asking for room; the chunk is emptied into out after each call.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::size_t available_out = kStep;
      std::uint8_t* out_at = chunk;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &in, &available_out,
                                             &out_at, nullptr);
      out.append(reinterpret_cast<const char*>(chunk), kStep - available_out);
    }
    // Only what the decoder consumed is passed over, which is also how bytes behind the stream's
    // end show up in left.
    std::size_t used = fed - available_in;
    next_in += used;
    left -= used;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean it is not the stream we stored.
        if (left != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Empty input ends here as well.
        if (left == 0) return std::nullopt;  // cut off
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        return std::nullopt;
    }
  }
}

platform::AssetProvider asset_provider(WebAssetTable table) {
  // The lambda keeps its own copy of the table, so the provider may outlive the argument.
  return [table](std::string_view key) -> std::optional<platform::WebAsset> {
    std::optional<std::string> bytes = table.get(key);
    if (!bytes) return std::nullopt;
    return platform::WebAsset{platform::mime_type_for_key(key), std::move(*bytes)};
  };
}

}  // namespace dravik::assets
