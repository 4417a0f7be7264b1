// "window_state.json": its exact text, what its reader refuses, and loading and
// saving through the cache folder.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "records/windows_json.h"
#include "shell/window_state_cache.h"
#include "shell/windows_world.h"
#include "support/tools.h"

// Every fsync of this test program passes through here, so that a test can see
// which files reached the disk; the call itself goes on to the kernel.
namespace {
// Guards synced_files, because fsync can be called from any thread of the program. Tests take it
// too when they clear or read the list.
std::mutex synced_mutex;
std::vector<std::string> synced_files;
}  // namespace

// Being defined in the program itself, this function is chosen over the C library's when symbols
// are resolved. It learns the file's name from the link under /proc/self/fd, which gives the path
// as it is at the moment of the call, so a file flushed before a rename is recorded under its
// temporary name.
extern "C" int fsync(int fd) {
  char target[4096];
  ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  // readlink returns -1 on failure, in which case nothing is recorded but the flush still goes
  // ahead. It writes no terminating null, so the length has to be passed along with the buffer.
  if (size > 0) {
    std::lock_guard lock(synced_mutex);
    synced_files.emplace_back(target, static_cast<std::size_t>(size));
  }
  // The raw system call is needed here, since calling fsync by name would come straight back into
  // this function.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;

// The text for a cache with every value at zero: the sizes are integers and the positions
// floating-point numbers, hence "0" beside "0.0". There is no line break after the last brace, and
// comparisons against it are byte for byte.
constexpr const char* kZeros = R"({
  "maximized_state": {
    "width": 0,
    "height": 0,
    "x": 0.0,
    "y": 0.0,
    "prev_x": 0.0,
    "prev_y": 0.0
  },
  "minimized_state": {
    "width": 0,
    "height": 0,
    "x": 0.0,
    "y": 0.0,
    "prev_x": 0.0,
    "prev_y": 0.0
  }
})";

// Creates the parent folder first, since the fixture removes it. The stream is a temporary that
// closes at the end of its statement, so the text can be read back as soon as this returns.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

fs::path state_file() { return user_cache_dir().value() / "window_state.json"; }

TEST(WindowStateText, IsPrettyInDeclarationOrderWithoutFinalLineBreak) {
  EXPECT_EQ(window_state_cache_to_json(WindowStateCache{}), kZeros);

  // Values at the edges of the format: the largest 32-bit width, a whole number that keeps its
  // ".0", 1e16 in exponent form, a negative zero that keeps its sign, and NaN and infinity, which
  // JSON cannot express and which come out as null.
  WindowStateCache cache;
  cache.maximized_state = {500, 400, 120.0, -35.5, 0.1, 1e16};
  cache.minimized_state = {4294967295u,
                           25,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           2147483647.0,
                           -0.0};
  EXPECT_EQ(window_state_cache_to_json(cache), R"({
  "maximized_state": {
    "width": 500,
    "height": 400,
    "x": 120.0,
    "y": -35.5,
    "prev_x": 0.1,
    "prev_y": 1e16
  },
  "minimized_state": {
    "width": 4294967295,
    "height": 25,
    "x": null,
    "y": null,
    "prev_x": 2147483647.0,
    "prev_y": -0.0
  }
})");
}

// Uses finite numbers throughout: NaN and infinity are written as null, which the reader refuses
// for a position, and NaN would not compare equal to itself anyway. 0.30000000000000004 needs all
// 17 significant digits to come back as the same double.
TEST(WindowStateText, ReadsBackWhatItWrites) {
  WindowStateCache cache;
  cache.maximized_state = {500, 400, 120.0, -35.5, 0.1, 1e16};
  cache.minimized_state = {110, 25, 0.30000000000000004, 7, -8, 9};
  Result<WindowStateCache> read = window_state_cache_from_json(window_state_cache_to_json(cache));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, cache);
}

// One input for the reader. With an empty error the text must be read as 1 to 6 in both states;
// otherwise the message must match exactly, position included.
struct ReaderRow {
  const char* name;
  std::string text;
  std::string error;  // empty: read
};

TEST(WindowStateText, ReaderAcceptsAndRefuses) {
  // Exactly 56 characters, which the expected columns rely on. In "missing_outer_key", 19
  // characters up to the colon, these 56 and the closing brace put the error at column 76. In
  // "repeated_key" the error comes right after the second key's closing quote, 19 + 56 + 18 = 93,
  // before its value is read. Changing this text shifts those columns.
  const std::string state = R"({"width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6})";
  const ReaderRow rows[] = {
      {"object", R"({"maximized_state":)" + state + R"(,"minimized_state":)" + state + "}", ""},
      {"blanks_around",
       "\n  {\"maximized_state\":" + state + ",\"minimized_state\":" + state + "}\n\t ", ""},
      {"arrays_in_declaration_order", "[[1,2,3,4,5,6],[1,2,3,4,5,6]]", ""},
      {"unknown_keys_ignored",
       R"({"extra":[1],"maximized_state":)" + state + R"(,"minimized_state":)" + state + "}", ""},
      {"not_json", "not json", "expected ident at line 1 column 2"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"missing_outer_key", R"({"maximized_state":)" + state + "}",
       "missing field `minimized_state` at line 1 column 76"},
      {"missing_inner_key",
       R"({"maximized_state":{"width":1,"height":2,"x":3,"y":4,"prev_x":5},"minimized_state":)" +
           state + "}",
       "missing field `prev_y` at line 1 column 64"},
      {"repeated_key", R"({"maximized_state":)" + state + R"(,"maximized_state":)" + state + "}",
       "duplicate field `maximized_state` at line 1 column 93"},
      {"negative_width",
       R"({"maximized_state":{"width":-1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6},"minimized_state":)" +
           state + "}",
       "invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {"width_past_u32",
       R"({"maximized_state":{"width":4294967296,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6},"minimized_state":)" +
           state + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
      {"null_position",
       R"({"maximized_state":{"width":1,"height":2,"x":null,"y":4,"prev_x":5,"prev_y":6},"minimized_state":)" +
           state + "}",
       "invalid type: null, expected f64 at line 1 column 49"},
      {"short_array", "[[1,2,3,4,5,6]]",
       "invalid length 1, expected struct WindowStateCache with 2 elements at line 1 column 15"},
      {"trailing_text", R"({"maximized_state":)" + state + R"(,"minimized_state":)" + state + "} x",
       "trailing characters at line 1 column 153"},
  };
  for (const ReaderRow& row : rows) {
    // Names the row in any failure message. A failed ASSERT leaves the whole test, so the rows
    // after it are then not run.
    SCOPED_TRACE(row.name);
    Result<WindowStateCache> read = window_state_cache_from_json(row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read->maximized_state, (WindowState{1, 2, 3, 4, 5, 6}));
      EXPECT_EQ(read->minimized_state, (WindowState{1, 2, 3, 4, 5, 6}));
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), row.error);
    }
  }
}

// Starts every test without the cache folder, not merely without the file, which is what lets the
// first-run and missing-folder tests see those cases.
class WindowStateFile : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    fs::remove_all(user_cache_dir().value());
  }

  // Runs `step` and returns what it printed.
  static std::string printed(const std::function<void()>& step) {
    ::testing::internal::CaptureStdout();
    step();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(WindowStateFile, FirstRunWritesZerosAndLaterRunsReadThem) {
  const fs::path path = state_file();
  EXPECT_EQ(printed(load_window_state_cache),
            "Loading window state from: " + path.string() + "\n" +
                "Window state file does not exist, creating it\n");
  EXPECT_EQ(read_file(path), kZeros);
  EXPECT_EQ(window_state_cache(), WindowStateCache{});

  update_window_state_cache([](WindowStateCache& cache) {
    cache.minimized_state = {110, 25, 640, 480, 0, 0};
    cache.maximized_state.x = 12.5;
  });
  WindowStateCache saved = window_state_cache();
  EXPECT_EQ(printed(save_window_state_cache), "Saving window state to: " + path.string() + "\n");
  EXPECT_EQ(read_file(path), window_state_cache_to_json(saved));

  // Zeroes the cache in memory, so that the equality below can come only from reading the file.
  update_window_state_cache([](WindowStateCache& cache) { cache = {}; });
  EXPECT_EQ(printed(load_window_state_cache), "Loading window state from: " + path.string() + "\n");
  EXPECT_EQ(window_state_cache(), saved);
}

// Renamed over the old file before its content reached the disk, a crash could
// leave an empty "window_state.json".
TEST_F(WindowStateFile, TheNewContentReachesTheDiskBeforeTheRename) {
  {
    // The lock must be released before saving: the fsync above takes the same mutex, which is not
    // recursive, so holding it across the save would deadlock.
    std::lock_guard lock(synced_mutex);
    synced_files.clear();
  }
  update_window_state_cache([](WindowStateCache& cache) { cache.maximized_state.y = 7; });
  save_window_state_cache();
  EXPECT_EQ(read_file(state_file()), window_state_cache_to_json(window_state_cache()));
  std::lock_guard lock(synced_mutex);
  // The trailing dot tells the temporary file from the final one. A flush made after the rename
  // would be recorded as "window_state.json" without the dot and would not match, so this checks
  // the order as well as the flush. Since /proc gives resolved paths, the cache folder's path must
  // contain no symbolic links.
  const std::string temporary = state_file().string() + ".";
  EXPECT_TRUE(std::any_of(synced_files.begin(), synced_files.end(), [&](const std::string& file) {
    return file.starts_with(temporary);
  })) << "the temporary file was never flushed";
}

TEST_F(WindowStateFile, SaveCreatesAMissingFolder) {
  // A value other than zero, so that the file compared below cannot pass by holding just the
  // defaults.
  update_window_state_cache([](WindowStateCache& cache) { cache.maximized_state.y = 3; });
  save_window_state_cache();
  EXPECT_EQ(read_file(state_file()), window_state_cache_to_json(window_state_cache()));
}

TEST_F(WindowStateFile, AnInvalidFileLeavesTheCacheAtZerosUntilTheNextSave) {
  const fs::path path = state_file();
  // Valid JSON that lacks fields. The inner object closes at column 32, where the first absent
  // field, "height", is reported. The width of 1 read before that must not show up in the cache.
  const std::string broken = R"({"maximized_state": {"width": 1}})";
  write_file(path, broken);
  update_window_state_cache([](WindowStateCache& cache) { cache = {}; });
  std::string out = printed(load_window_state_cache);
  EXPECT_EQ(out,
            "Loading window state from: " + path.string() + "\n" +
                "Failed to load window state cache: missing field `height` at line 1 column 32\n");
  EXPECT_EQ(window_state_cache(), WindowStateCache{});
  EXPECT_EQ(read_file(path), broken) << "loading never rewrites an existing file";

  save_window_state_cache();
  EXPECT_EQ(read_file(path), kZeros);
}

TEST_F(WindowStateFile, AFileThatCannotBeOpenedOrReplacedChangesNothing) {
  // A folder where the file should be: it exists but cannot be read, nor renamed over.
  const fs::path path = state_file();
  // The inner folder also makes the one in the file's place non-empty, and its survival is checked
  // after the failed save.
  fs::create_directories(path / "inside");
  // Differs from zero, so that a cache kept as it was can be told from one that was reset.
  update_window_state_cache([](WindowStateCache& cache) { cache.minimized_state.x = 5; });
  std::string out = printed(load_window_state_cache);
  EXPECT_NE(out.find("Failed to open window state file: "), std::string::npos) << out;
  EXPECT_EQ(window_state_cache().minimized_state.x, 5) << "the cache keeps its values";

  out = printed(save_window_state_cache);
  EXPECT_NE(out.find("Failed to save window state cache: "), std::string::npos) << out;
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  // The temporary file is made beside its target, so a failed save that did not remove it would
  // show up as a second entry here.
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "window_state.json") << "a temporary file was left behind";
  }
}

TEST_F(WindowStateFile, TheFolderIsTheApplicationsCacheFolder) {
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  ASSERT_NE(cache_home, nullptr);
  EXPECT_EQ(state_file(), fs::path(cache_home) / "app.ovrant.dravik" / "window_state.json");
}

TEST(WindowStateFolder, WithoutAnyHomeTheThreadEnds) {
  // The "threadsafe" style runs the binary anew for the child instead of going on from a bare
  // fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so removing the variables does not affect the tests
  // that follow. Both are removed because either could supply a cache folder. The child must end
  // with a failure and its standard error must contain the message.
  EXPECT_DEATH(
      {
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("HOME");
        save_window_state_cache();
      },
      "Failed to get cache dir");
}

}  // namespace
}  // namespace dravik::testing
