// Unpacking programs from zip archives and the download of FFmpeg, against archives and a server of
// the test's own.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "audio/ffmpeg_runner.h"
#include "audio/zip_programs.h"
#include "support/audio_analysis.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "zip_writer.h"

namespace dravik::audio {
namespace {

using dravik::testing::make_zip;
using dravik::testing::TempDir;
using dravik::testing::ZipInput;

using dravik::testing::read_file;

// Repeats a 14-byte phrase, raising its characters by 0, 1 or 2 in turn every 7000 bytes: byte 0
// is 'd' and byte 7000 is 'e'. The 200000 bytes compress well without being the same phrase
// throughout.
std::string sample_content() {
  std::string content;
  for (int i = 0; i < 200000; ++i)
    content += static_cast<char>("dravik ffmpeg "[i % 14] + (i / 7000) % 3);
  return content;
}

TEST(ZipPrograms, ExtractsEveryCompressionMethod) {
  const std::string content = sample_content();
  for (std::uint16_t method : {0, 8, 12, 14, 93, 95}) {
    // A new folder for each method, so a program unpacked in an earlier round cannot pass for this
    // one's.
    TempDir dir;
    std::ofstream(dir / "a.zip", std::ios::binary)
        << make_zip({{"bin/ffmpeg", content, method}, {"README", "hi", 0}});
    auto placed = unpack_programs(dir / "a.zip", dir.path(), {"ffmpeg"});
    ASSERT_TRUE(placed) << "method " << method << ": " << placed.error();
    // The entry bin/ffmpeg is requested, reported and stored under its bare file name.
    EXPECT_EQ(*placed, std::vector<std::string>{"ffmpeg"});
    EXPECT_EQ(read_file(dir / "ffmpeg"), content) << "method " << method;
    EXPECT_FALSE(std::filesystem::exists(dir / "README")) << "method " << method;
  }
}

TEST(ZipPrograms, RefusesDamagedEntries) {
  const std::string content = sample_content();
  struct Row {
    const char* name;
    ZipInput entry;
    const char* error;
  };
  // In an entry, the flag after the method spoils the CRC, and the number after that shifts the
  // declared size: -100 declares 199900 bytes for content of 200000.
  const Row rows[] = {
      {"wrong CRC", {"ffmpeg", content, 8, true}, "cannot be unpacked: ZIP bad CRC"},
      {"more data than declared",
       {"ffmpeg", content, 93, false, -100},
       "cannot be unpacked: ZIP uncompressed data is wrong size"},
      {"less data than declared",
       {"ffmpeg", content, 12, false, 100},
       "cannot be unpacked: ZIP uncompressed data is wrong size"},
      {"unknown method", {"ffmpeg", content, 99}, "Unsupported ZIP compression method"},
      {"path out of the archive", {"../ffmpeg", content, 8}, "climbs out of the archive"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    // A good program first: a failure removes everything the call wrote.
    std::ofstream(dir / "a.zip", std::ios::binary)
        << make_zip({{"bin/ffprobe", content, 8}, row.entry});
    // Both names are requested, so the intact ffprobe entry counts as wanted. If only ffmpeg were
    // asked for, the empty folder would not show that anything was cleaned up.
    auto placed = unpack_programs(dir / "a.zip", dir / "out", {"ffmpeg", "ffprobe"});
    ASSERT_FALSE(placed) << row.name;
    EXPECT_NE(placed.error().find(row.error), std::string::npos)
        << row.name << ": " << placed.error();
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << row.name << ": nothing left behind";
  }
}

TEST(ZipPrograms, RefusesWhatIsNoArchive) {
  TempDir dir;
  const std::string whole = make_zip({{"ffmpeg", sample_content(), 8}});
  // The half archive is the subtle case: a ZIP file keeps its directory at the end, so the cut
  // removes the list of entries while the beginning still looks right.
  for (const std::string& bytes :
       {std::string("not a zip at all"), whole.substr(0, whole.size() / 2), std::string()}) {
    // Opening the stream truncates the file, so nothing of the previous, longer case remains
    // behind the new bytes.
    std::ofstream(dir / "a.zip", std::ios::binary) << bytes;
    auto placed = unpack_programs(dir / "a.zip", dir / "out", {"ffmpeg"});
    EXPECT_FALSE(placed) << bytes.size() << " bytes";
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "ffmpeg")) << bytes.size() << " bytes";
  }
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex;
  // Two digits per byte, with a leading zero and in lower case: 10 becomes "0a". The checksum
  // error message is compared with this text literally.
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Serves archives under /<name>.zip and points the runner at an empty install folder.
class FfmpegDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as it is from the second test
    // on, so only a negative result is a failure.
    ASSERT_EQ(sodium_init() < 0, false);
    // The captured name is the key into archives_; a name without an entry gets a 404, which the
    // "missing" row relies on.
    http_.server().Get(R"(/(\w+)\.zip)",
                       [this](const httplib::Request& request, httplib::Response& response) {
                         auto found = archives_.find(request.matches[1]);
                         if (found == archives_.end()) {
                           response.status = 404;
                           return;
                         }
                         response.set_content(found->second, "application/zip");
                       });
    http_.start();
  }
  // The configuration outlives the fixture, and would otherwise point later tests at a server and
  // a folder that are gone.
  void TearDown() override { configure_ffmpeg_runner(default_ffmpeg_runner_config()); }

  // Call this after SetUp has started the server, because the URL contains its address.
  void configure(const std::string& name, const std::string& sha256) {
    FfmpegRunnerConfig config;
    config.install_dir = dir_ / "data" / "ffmpeg";
    // The first candidate does not exist and the second appears only through the installation, so
    // the runner has to download and then find the program at its new place.
    config.programs = {dir_ / "no-system-ffmpeg", config.install_dir / "ffmpeg"};
    config.download_url = http_.base_url() + "/" + name + ".zip";
    config.download_sha256 = sha256;
    configure_ffmpeg_runner(config);
  }
  // An empty name gives the install folder itself.
  std::filesystem::path installed(const char* program) {
    return dir_ / "data" / "ffmpeg" / program;
  }

  // Must stay above archives_, whose initialiser packs this text into the archives.
  const std::string fake_program_ = "#!/bin/sh\nexit 0\n";
  std::map<std::string, std::string> archives_{
      {"release", make_zip({{"ffmpeg-6.1/bin/ffmpeg", fake_program_, 95},
                            {"ffmpeg-6.1/bin/ffprobe", fake_program_, 8},
                            {"ffmpeg-6.1/doc/readme.txt", "docs", 0}})},
      {"traversal", make_zip({{"../../../escaped/ffmpeg", fake_program_, 8}})},
      {"empty", make_zip({{"readme.txt", "nothing to run", 0}})},
  };
  TempDir dir_;
  // Declared last and so destroyed first, before the map its handler reads.
  dravik::testing::HttpServer http_;
};

TEST_F(FfmpegDownload, InstallsAnArchiveWithThePinnedChecksum) {
  configure("release", sha256_hex(archives_["release"]));
  Status available = ensure_ffmpeg();
  ASSERT_TRUE(available) << available.error();
  ASSERT_EQ(read_file(installed("ffmpeg")), fake_program_);
  EXPECT_EQ(read_file(installed("ffprobe")), fake_program_);
  EXPECT_EQ(dravik::testing::file_mode(installed("ffmpeg")), 0755u);
  // Only the programs, under their own names; the download itself is gone.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(installed(""))) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ffmpeg", "ffprobe"}));
}

TEST_F(FfmpegDownload, UnpacksNothingOfAnArchiveWithAnotherChecksum) {
  std::string wrong = sha256_hex("something else");
  configure("release", wrong);
  Status available = ensure_ffmpeg();
  ASSERT_FALSE(available);
  // The message names the checksum found first and the expected one second.
  EXPECT_EQ(available.error(),
            "Failed to download FFmpeg binaries: The FFmpeg download's checksum " +
                sha256_hex(archives_["release"]) + " is not the expected " + wrong);
  // is_empty throws for a path that does not exist, so the install folder itself must be there
  // even after a refused download.
  EXPECT_TRUE(std::filesystem::is_empty(installed(""))) << "nothing unpacked, no download left";
}

TEST_F(FfmpegDownload, ReportsArchivesThatCannotServe) {
  struct Row {
    const char* name;
    std::string sha256;
    const char* error;
  };
  // The first row must not look up archives_["missing"]: operator[] would add an empty entry, and
  // the server would then answer with it instead of a 404. The second row pins the right checksum,
  // so the refusal comes from the contents.
  const Row rows[] = {
      {"missing", sha256_hex(""), "The FFmpeg download failed: "},
      {"empty", sha256_hex(archives_["empty"]), "The FFmpeg download holds no ffmpeg program"},
  };
  for (const Row& row : rows) {
    configure(row.name, row.sha256);
    Status available = ensure_ffmpeg();
    ASSERT_FALSE(available) << row.name;
    EXPECT_NE(available.error().find(row.error), std::string::npos)
        << row.name << ": " << available.error();
  }
}

TEST_F(FfmpegDownload, KeepsEntryPathsFromChoosingWhereFilesGo) {
  // The checksum is the right one, so only the check of the entry path can stop this archive.
  configure("traversal", sha256_hex(archives_["traversal"]));
  Status available = ensure_ffmpeg();
  ASSERT_FALSE(available);
  EXPECT_NE(available.error().find("climbs out of the archive"), std::string::npos)
      << available.error();
  EXPECT_TRUE(std::filesystem::is_empty(installed(""))) << "nothing unpacked, no download left";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escaped"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "escaped"));
}

}  // namespace
}  // namespace dravik::audio
