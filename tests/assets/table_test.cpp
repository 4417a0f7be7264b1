// The embedded asset table: the lookup's hash against known values, every entry
// of a packed table unpacked and compared with the folder it was packed from,
// what is left out, and the shell's answers from the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/page_assets.h"
#include "assets/perfect_hash.h"
#include "assets/table_builder.h"
#include "assets/web_asset_table.h"
#include "support/tools.h"

namespace dravik::assets {
// Checks a packed blob from three sides: the arithmetic that places a key, a WebAssetTable opened
// over a blob, and the platform's request answers drawn from such a table. The blob comes from
// fixture_assets_blob(), from the program itself through embedded(), or from build_asset_blob()
// inside a test. That last one takes contents that are already Brotli streams, because get()
// unpacks what the blob stores. The tests share no mutable state, so they can run in any order.
std::string_view fixture_assets_blob();

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// The expected numbers in the AssetHash test hold for this key alone; with another key they must
// all be worked out again.
constexpr std::uint64_t kKnownHashKey = 0xd6a93334aeb97f8dULL;

using dravik::testing::read_file;

// Returns a value, so it can only use EXPECT: gtest's ASSERT macros need a function that returns
// void.
std::string brotli(const std::string& bytes) {
  // The buffer starts at the encoder's worst-case size, so input that hardly compresses still
  // fits.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below cuts to.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(AssetHash, GivesTheKnownWordsForAKey) {
  SipHash128 hash = siphash13_128(0, kKnownHashKey, "/settings.html");
  EXPECT_EQ(hash.h1, 0x6e8e540ad07f75efULL);
  EXPECT_EQ(hash.h2, 0x473b7e4863a47b31ULL);

  KeyHashes settings = key_hashes("/settings.html", kKnownHashKey);
  // g matches the high half of h1: 0x6e8e540a is 1854821386, which leaves 4 when divided by 29.
  EXPECT_EQ(settings.g % 29, 4u);
  // With both displacements 0 the index is f2 % 142. f2 matches the low half of h2, 0x63a47b31 or
  // 1671723825, which leaves 141.
  EXPECT_EQ(displaced_index(settings, 0, 0, 142), 141u);

  KeyHashes global = key_hashes("/assets/global-B-tdzfZP.js", kKnownHashKey);
  EXPECT_EQ(global.g % 29, 16u);
  EXPECT_EQ(global.f1, 808855666u);
  // The index expected below follows from these two: 36 * f1 wraps to 3349000200, adding f2 and 57
  // gives 3646203692, and that leaves 112 over 142. Without the wrap the remainder would be 24.
  EXPECT_EQ(global.f2, 297203435u);
  // The multiplication and additions wrap at 32 bits before the remainder.
  EXPECT_EQ(displaced_index(global, 36, 57, 142), 112u);
}

// Every entry unpacks to the bytes of its file, and the table holds exactly the
// files the pages use.
void expect_table_matches_folder(const WebAssetTable& table, const fs::path& dist) {
  // An ASSERT that fails in this helper ends the helper only; the test that called it goes on.
  Result<std::vector<std::string>> expected = referenced_files(dist);
  ASSERT_TRUE(expected.ok()) << expected.error();
  std::vector<std::string> keys;
  for (const auto& [key, stored] : table.listing()) {
    keys.emplace_back(key);
    std::optional<std::string> bytes = table.get(key);
    ASSERT_TRUE(bytes) << key << " does not unpack";
    // Keys begin with a slash, which is cut off here because joining an absolute path to dist
    // would discard dist. Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole
    // files.
    EXPECT_TRUE(*bytes == read_file(dist / std::string(key.substr(1)))) << key << " differs";
    EXPECT_EQ(table.find(key), stored) << key << " is not found at its own entry";
  }
  // Just this side is sorted, so the comparison relies on referenced_files returning its keys in
  // ascending order.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, *expected);
}

TEST(PackedTable, HoldsEveryFixtureFileTheFixturePagesUse) {
  Result<WebAssetTable> table = WebAssetTable::open(fixture_assets_blob());
  ASSERT_TRUE(table.ok()) << table.error();
  expect_table_matches_folder(*table, DRAVIK_FIXTURE_DIST);

  std::vector<std::string> keys;
  for (const auto& entry : table->listing()) keys.emplace_back(entry.first);
  // The folder comparison takes its expected list from referenced_files. These fixed names also
  // catch a file that function itself would miss or wrongly include.
  EXPECT_THAT(keys, Contains("/recorder.html"));
  EXPECT_THAT(keys, Contains("/locales/pl/recorder.json")) << "interface texts are always in";
  EXPECT_THAT(keys, Contains("/fonts/Geist/webfonts/Geist[wght].woff2"))
      << "the style sheet names it percent-encoded";
  EXPECT_THAT(keys, Not(Contains("/fonts/Geist/otf/Geist-Thin.otf"))) << "no page uses it";
}

TEST(PackedTable, HoldsThePageBuildOfThisProgram) {
  Result<WebAssetTable> table = WebAssetTable::embedded();
  ASSERT_TRUE(table.ok()) << table.error();
  // A checkout may have no page project beside the dist folder. The embedded table must then still
  // open, hold nothing and answer lookups with nothing.
  if (!fs::exists(fs::path(DRAVIK_PAGE_DIST).parent_path() / "package.json")) {
    EXPECT_EQ(table->size(), 0u) << "without a page project the table is empty";
    EXPECT_FALSE(table->get("/recorder.html"));
    return;
  }
  expect_table_matches_folder(*table, DRAVIK_PAGE_DIST);
  for (const char* page : {"/recorder.html", "/settings.html", "/onboarding.html"}) {
    EXPECT_TRUE(table->get(page)) << page;
  }
}

// A perfect hash gives some index for any string, including strings that were never packed. A
// lookup therefore has to compare the key stored there, and these near misses would expose one
// that does not.
TEST(PackedTable, FindsNothingForAKeyOffByOneByteOrInLength) {
  Result<WebAssetTable> table = WebAssetTable::open(fixture_assets_blob());
  ASSERT_TRUE(table.ok()) << table.error();
  for (const char* key : {"/recorder.htm", "/recorder.html ", "/Recorder.html", "recorder.html",
                          "/recorder.htmx", "", "/"}) {
    EXPECT_FALSE(table->find(key)) << key;
  }
}

TEST(PackedTable, PlacesManyKeysEachAtItsOwnEntry) {
  std::vector<TableFile> files;
  for (int i = 0; i < 142; ++i) {
    std::string key = "/fonts/Geist/ttf/Geist-" + std::to_string(i) + ".ttf";
    // The content repeats the key, so a lookup that lands on a neighbour's entry returns visibly
    // wrong text.
    files.push_back({key, brotli("content of " + key)});
  }
  Result<std::string> blob = build_asset_blob(files);
  ASSERT_TRUE(blob.ok()) << blob.error();
  Result<WebAssetTable> table = WebAssetTable::open(*blob);
  ASSERT_TRUE(table.ok()) << table.error();
  EXPECT_EQ(table->size(), 142u);
  for (const TableFile& file : files) {
    EXPECT_EQ(table->get(file.key), "content of " + file.key);
  }
  EXPECT_EQ(build_asset_blob(files).value(), *blob) << "the same files give the same blob";
}

TEST(PackedTable, AStreamThatDoesNotUnpackCountsAsMissing) {
  std::string good = brotli(std::string(20000, 'x') + "end");
  // Half a valid stream: the decoder starts well and then runs out of input.
  std::string cut = good.substr(0, good.size() / 2);
  std::string garbage = "\xff\xfe not brotli";
  // Building succeeds with broken streams among the files, so damage shows up at get() and for the
  // affected key alone: /good.js still unpacks.
  Result<std::string> blob = build_asset_blob(
      {{"/good.js", good}, {"/cut.js", cut}, {"/bad.js", garbage}, {"/trailing.js", good + "x"}});
  ASSERT_TRUE(blob.ok()) << blob.error();
  Result<WebAssetTable> table = WebAssetTable::open(*blob);
  ASSERT_TRUE(table.ok()) << table.error();
  EXPECT_EQ(table->get("/good.js"), std::string(20000, 'x') + "end");
  EXPECT_FALSE(table->get("/cut.js"));
  EXPECT_FALSE(table->get("/bad.js"));
  // The stream here is complete but has one byte after it, so a decoder reaching its end is not
  // enough; the entry must be used up exactly.
  EXPECT_FALSE(table->get("/trailing.js"));
}

TEST(PackedTable, RefusesABlobThatIsNotOne) {
  EXPECT_FALSE(WebAssetTable::open("").ok());
  EXPECT_FALSE(WebAssetTable::open("DRVKAST0" + std::string(16, '\0')).ok());
  std::string blob = build_asset_blob({{"/a.js", brotli("a")}}).value();
  // One missing byte at the end is already enough for open() to refuse, before any entry is asked
  // for.
  EXPECT_FALSE(WebAssetTable::open(blob.substr(0, blob.size() - 1)).ok()) << "cut off";
}

// One request and the answer expected for it. A row gives its body either as a fixture file or as
// text, never both.
struct AnswerCase {
  const char* path;
  int status;
  const char* mime_type;
  const char* file;  // in the fixture folder; empty for a body given here
  const char* body;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of AnswerCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.path; }

class FixtureAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(FixtureAnswer, ComesFromTheTable) {
  const AnswerCase& c = GetParam();
  platform::AssetProvider provider =
      asset_provider(WebAssetTable::open(fixture_assets_blob()).value());
  // The page named here is what the rows for /, /minimized and /personas expect to receive.
  platform::AssetAnswer answer =
      platform::answer_asset_request(provider, c.path, platform::AssetServing{"/recorder.html"});
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.mime_type, c.mime_type);
  // An empty file name selects the literal body, as in the 404 rows.
  std::string body = *c.file != '\0' ? read_file(fs::path(DRAVIK_FIXTURE_DIST) / c.file) : c.body;
  EXPECT_TRUE(answer.body == body) << answer.body.substr(0, 200);
}

// The rows pin how a path becomes a key: /onboarding gains .html, %5B and %5D become brackets, and
// a doubled slash counts as one. A path with .. is not resolved, so /assets/../recorder.html is a
// 404 although the page exists.
INSTANTIATE_TEST_SUITE_P(
    Paths, FixtureAnswer,
    ::testing::Values(AnswerCase{"/settings.html", 200, "text/html", "settings.html", ""},
                      AnswerCase{"/onboarding", 200, "text/html", "onboarding.html", ""},
                      AnswerCase{"/fonts/Geist/webfonts/Geist%5Bwght%5D.woff2", 200, "font/woff2",
                                 "fonts/Geist/webfonts/Geist[wght].woff2", ""},
                      AnswerCase{"/assets//fixture-pages-Lw9cR2kD.css", 200, "text/css",
                                 "assets/fixture-pages-Lw9cR2kD.css", ""},
                      AnswerCase{"/locales/en/recorder.json", 200, "application/json",
                                 "locales/en/recorder.json", ""},
                      // The recorder's routes load its page again on a reload.
                      AnswerCase{"/minimized", 200, "text/html", "recorder.html", ""},
                      AnswerCase{"/personas", 200, "text/html", "recorder.html", ""},
                      AnswerCase{"/", 200, "text/html", "recorder.html", ""},
                      // A missing file is "not found", so that a loader gives up at once.
                      AnswerCase{"/locales/de/recorder.json", 404, "text/plain", "",
                                 "asset not found: locales/de/recorder.json"},
                      AnswerCase{"/fonts/Geist/otf/Geist-Thin.otf", 404, "text/plain", "",
                                 "asset not found: fonts/Geist/otf/Geist-Thin.otf"},
                      AnswerCase{"/assets/../recorder.html", 404, "text/plain", "",
                                 "asset not found: assets/../recorder.html"}));

}  // namespace
}  // namespace dravik::assets
