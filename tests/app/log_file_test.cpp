// "logs.log" at start-up: kept up to the size limit, set aside past it under a
// UTC time-stamped name, an older file of that name kept as ".bak".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

// 2024-03-05 06:07:08 UTC.
constexpr std::time_t kNow = 1709618828;

// The unnamed stream closes at the end of its statement, so the text is on disk before the resize.
// The resize pads with zero bytes up to `size`, or cuts the text if `size` is smaller: "older"
// with size 5 stays exactly as written.
void make_file(const fs::path& path, std::uintmax_t size, const std::string& first_bytes) {
  std::ofstream(path, std::ios::binary) << first_bytes;
  fs::resize_file(path, size);  // sparse: no 100 MiB are written
}

// Reads only the start, so a file past the limit is never loaded whole. A missing or shorter file
// leaves NUL characters in the result, which then fails the comparison with the expected text.
std::string first_bytes(const fs::path& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string text(count, '\0');
  in.read(text.data(), static_cast<std::streamsize>(count));
  return text;
}

TEST(LogFileAtStart, IsSetAsideOnlyPastTheLimit) {
  struct Row {
    const char* what;
    std::uintmax_t size;
    bool set_aside;
  };
  // The limit itself still counts as small enough; the first size to be set aside is one byte
  // more.
  const Row rows[] = {
      {"a small file", 10, false},
      {"exactly the limit", kLogSizeLimit, false},
      {"one byte past the limit", kLogSizeLimit + 1, true},
  };
  for (const Row& row : rows) {
    // A new home for each row: all rows share kNow and so the same set-aside name, and a leftover
    // would falsify the next row.
    testing::TempHome home;
    fs::path log = home.root() / "logs.log";
    make_file(log, row.size, "old");
    ASSERT_TRUE(set_aside_large_log(log, kLogSizeLimit, kNow).ok()) << row.what;
    fs::path aside = home.root() / "logs_2024-03-05_06-07-08.log";
    EXPECT_EQ(fs::exists(aside), row.set_aside) << row.what;
    EXPECT_EQ(fs::exists(log), !row.set_aside) << row.what;
    if (row.set_aside) {
      EXPECT_EQ(fs::file_size(aside), row.size) << row.what;
    }
  }
}

TEST(LogFileAtStart, AnOlderFileOfTheNewNameBecomesBak) {
  testing::TempHome home;
  fs::path log = home.root() / "logs.log";
  fs::path aside = home.root() / "logs_2024-03-05_06-07-08.log";
  make_file(log, kLogSizeLimit + 1, "new");
  // Takes the target name before the call to force the collision; the differing first bytes show
  // which file ended up where.
  make_file(aside, 5, "older");
  ASSERT_TRUE(set_aside_large_log(log, kLogSizeLimit, kNow).ok());
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(first_bytes(aside, 3), "new");
  EXPECT_EQ(first_bytes(home.root() / "logs_2024-03-05_06-07-08.log.bak", 5), "older");
}

TEST(LogFileAtStart, NoFileIsNoError) {
  testing::TempHome home;
  EXPECT_TRUE(set_aside_large_log(home.root() / "logs.log", kLogSizeLimit, kNow).ok());
}

// The log holds error texts: private, also when an older run left it readable by all.
TEST(LogFileAtStart, FolderAndFileAreTheUsersAlone) {
  struct Row {
    const char* what;
    bool existed;  // left by an older run with the default modes
  };
  const Row rows[] = {{"made anew", false}, {"left readable by all", true}};
  for (const Row& row : rows) {
    testing::TempHome home;
    fs::path folder = home.root() / "logs";
    if (row.existed) {
      fs::create_directory(folder);
      // Set explicitly, because the modes given at creation depend on the umask.
      fs::permissions(folder, fs::perms(0755));
      make_file(folder / "logs.log", 3, "old");
      fs::permissions(folder / "logs.log", fs::perms(0644));
    }
    Result<std::FILE*> file = open_log_file(folder, kNow);
    ASSERT_TRUE(file.ok()) << row.what << ": " << file.error();
    std::fputs("line\n", *file);
    // Closing flushes the buffered line, which the content check below needs.
    std::fclose(*file);
    EXPECT_EQ(testing::file_mode(folder), 0700u) << row.what;
    EXPECT_EQ(testing::file_mode(folder / "logs.log"), 0600u) << row.what;
    // Three bytes are far below the limit, so the old log stays and is appended to: "old" plus
    // "line\n".
    EXPECT_EQ(testing::read_file(folder / "logs.log"), row.existed ? "oldline\n" : "line\n")
        << row.what;
  }
}

}  // namespace
}  // namespace dravik
