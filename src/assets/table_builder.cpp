/*
 * Chooses the files a page build needs and packs them into one blob that is read without parsing.
 * referenced_files() starts from the top pages and locale texts and follows file names from text
 * to text until nothing new turns up. build_asset_blob() tries hash keys until try_place() gives
 * every key a slot of its own, then writes header, displacement pairs, entries and payload in the
 * order the run-time table reads them.
 */
#include "assets/table_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "assets/asset_blob.h"
#include "assets/perfect_hash.h"

namespace dravik::assets {
namespace {

namespace fs = std::filesystem;

bool is_text_kind(std::string_view key) {
  for (std::string_view suffix : {".html", ".js", ".mjs", ".css", ".json", ".svg"}) {
    if (key.ends_with(suffix)) return true;
  }
  return false;
}

std::string percent_encode_brackets(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '[') {
      out += "%5B";
    } else if (c == ']') {
      out += "%5D";
    } else {
      out += c;
    }
  }
  return out;
}

// An empty file is not an error and gives an empty string: inserting its buffer sets the fail bit
// only on the string stream, while the check below asks the file for a real read error.
Result<std::string> read_whole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return make_error(fmt::format("cannot read {}", path.native()));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return make_error(fmt::format("cannot read {}", path.native()));
  return bytes.str();
}

// Lowest byte first on every host: 0x0102 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t next_seed(std::uint64_t& state) {
  // splitmix64: a fixed, well-spread sequence of hash keys to try.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// Places every key with one hash key, the largest buckets first; nothing when a
// bucket finds no free pair of slots within the search bound.
std::optional<std::pair<std::vector<Displacement>, std::vector<std::uint32_t>>> try_place(
    const std::vector<KeyHashes>& hashes, std::uint32_t pair_count) {
  auto n = static_cast<std::uint32_t>(hashes.size());
  std::vector<std::vector<std::uint32_t>> buckets(pair_count);
  // Must pick the bucket just as the lookup picks its pair, by g modulo the pair count; pair_count
  // must not be 0.
  for (std::uint32_t i = 0; i < n; ++i) buckets[hashes[i].g % pair_count].push_back(i);
  std::vector<std::uint32_t> order(pair_count);
  std::iota(order.begin(), order.end(), 0);
  // Large buckets need several free slots at once, so they go first while the table is still
  // empty; single keys fit into what remains. The stable sort keeps the result the same from build
  // to build.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  std::vector<Displacement> pairs(pair_count);
  std::vector<std::optional<std::uint32_t>> slot_of_entry(n);
  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> slots;
  for (std::uint32_t bucket : order) {
    // The order is by falling size, so the remaining buckets are empty too. Their pairs stay (0,
    // 0), and a lookup that lands there is settled by comparing keys.
    if (buckets[bucket].empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        for (std::uint32_t key : buckets[bucket]) {
          // With n = 5, f1 = 3, f2 = 4 and the pair (1, 2) the slot is (2 + 3 * 1 + 4) mod 5 = 4.
          std::uint32_t slot = displaced_index(hashes[key], d1, d2, n);
          // A slot may be held by an earlier bucket or by another key of this one; taken is
          // updated only once the whole bucket fits, so the second case needs its own search.
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t i = 0; i < slots.size(); ++i) {
          taken[slots[i]] = true;
          slot_of_entry[buckets[bucket][i]] = slots[i];
        }
        pairs[bucket] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  std::vector<std::uint32_t> slot_of(n);
  // Each entry sits in exactly one bucket and every bucket was placed, so the optional holds a
  // value here.
  for (std::uint32_t i = 0; i < n; ++i) slot_of[i] = *slot_of_entry[i];
  return std::make_pair(std::move(pairs), std::move(slot_of));
}

}  // namespace

Result<std::vector<std::string>> referenced_files(const fs::path& dist) {
  std::error_code error;
  if (!fs::is_directory(dist, error)) return std::vector<std::string>{};
  std::vector<std::string> all;
  for (fs::recursive_directory_iterator it(dist, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    all.push_back("/" + fs::relative(it->path(), dist).generic_string());
  }
  if (error) return make_error(fmt::format("cannot list {}: {}", dist.native(), error.message()));

  std::set<std::string> chosen;
  std::vector<std::string> to_scan;
  auto choose = [&](const std::string& key) {
    // Only a first insertion queues a file, so each text is scanned once and files that name each
    // other do not loop.
    if (chosen.insert(key).second && is_text_kind(key)) to_scan.push_back(key);
  };
  for (const std::string& key : all) {
    // The search starts behind the leading "/": "/index.html" has no further slash and counts as a
    // top page, "/a/index.html" does not.
    bool top_page = key.ends_with(".html") && key.find('/', 1) == std::string::npos;
    if (top_page || (key.starts_with("/locales/") && key.ends_with(".json"))) choose(key);
  }
  while (!to_scan.empty()) {
    std::string key = to_scan.back();
    to_scan.pop_back();
    // The leading "/" must go, since joining an absolute path would replace dist instead of
    // extending it.
    Result<std::string> text = read_whole(dist / key.substr(1));
    if (!text) return make_error(text.error());
    for (const std::string& candidate : all) {
      if (chosen.contains(candidate)) continue;
      // Only the last path component is looked for, so files of the same name in different folders
      // are all chosen.
      std::string name = candidate.substr(candidate.rfind('/') + 1);
      if (text->find(name) != std::string::npos ||
          text->find(percent_encode_brackets(name)) != std::string::npos) {
        choose(candidate);
      }
    }
  }
  return std::vector<std::string>(chosen.begin(), chosen.end());
}

Result<std::string> build_asset_blob(std::vector<TableFile> files) {
  // Sorting makes the blob independent of the order the files came in and brings equal keys side
  // by side. Equal keys hash alike under every hash key, so they could never be placed and are
  // refused first.
  std::sort(files.begin(), files.end(),
            [](const TableFile& a, const TableFile& b) { return a.key < b.key; });
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].key == files[i - 1].key)
      return make_error("the key " + files[i].key + " is twice");
  }
  auto n = static_cast<std::uint32_t>(files.size());
  std::uint64_t hash_key = 0;
  std::vector<Displacement> pairs;
  std::vector<std::uint32_t> slot_of;
  if (n > 0) {
    // About five keys per pair keeps the table small and placing quick.
    std::uint32_t pair_count = (n + 4) / 5;
    std::uint64_t seed_state = 0x64726176696b;
    bool found = false;
    for (int attempt = 0; attempt < 1000 && !found; ++attempt) {
      hash_key = next_seed(seed_state);
      std::vector<KeyHashes> hashes;
      hashes.reserve(n);
      for (const TableFile& file : files) hashes.push_back(key_hashes(file.key, hash_key));
      if (auto placed = try_place(hashes, pair_count)) {
        std::tie(pairs, slot_of) = std::move(*placed);
        found = true;
      }
    }
    if (!found) return make_error("no hash key places every asset");
  }

  std::string blob(kBlobMagic);
  put_u64(blob, hash_key);
  put_u32(blob, static_cast<std::uint32_t>(pairs.size()));
  put_u32(blob, n);
  for (const Displacement& pair : pairs) {
    put_u32(blob, pair.d1);
    put_u32(blob, pair.d2);
  }
  std::vector<std::uint32_t> entry_at(n);
  // Turns the map round, from file to slot into slot to file, because entries are written in slot
  // order.
  for (std::uint32_t i = 0; i < n; ++i) entry_at[slot_of[i]] = i;
  // The payload begins behind the entry list. With 2 files and 1 pair that is 24 + 8 + 2 * 32 =
  // 96, so a first key of 5 bytes lies at 96 and its stream at 101.
  std::uint64_t offset = blob.size() + std::uint64_t{n} * kBlobEntrySize;
  std::string payload;
  for (std::uint32_t slot = 0; slot < n; ++slot) {
    const TableFile& file = files[entry_at[slot]];
    put_u64(blob, offset + payload.size());
    put_u64(blob, file.key.size());
    payload += file.key;
    put_u64(blob, offset + payload.size());
    put_u64(blob, file.stored.size());
    payload += file.stored;
  }
  blob += payload;
  return blob;
}

}  // namespace dravik::assets
