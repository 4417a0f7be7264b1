/*
 * Checks that the temporary home sets the user folder variables, puts them back and removes its
 * files, even those written after its end. The fixture guards the variables the first test changes
 * itself. The removal at exit cannot be seen from inside the process that exits, so that test
 * forks a child, learns the folder's name through a pipe and looks at the disk once the child has
 * ended.
 */
#include "support/temp_home.h"
#include "support/tools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace dravik::testing {
namespace {

// Returns a copy, since later setenv calls may invalidate getenv's pointer; nullopt tells an unset
// variable from an empty one.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets and unsets variables for one test, putting back what was there.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = env("HOME");
    data_ = env("XDG_DATA_HOME");
  }
  // Runs also when a failed ASSERT leaves the test body early.
  void TearDown() override {
    restore("HOME", home_);
    restore("XDG_DATA_HOME", data_);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> home_, data_;
};

TEST_F(TempHomeTest, PointsEveryUserFolderInsideAFreshFolderAndRestoresThemAfter) {
  // One variable is set and one unset, so both ways of restoring are covered.
  setenv("HOME", "/home/before", 1);
  unsetenv("XDG_DATA_HOME");
  const auto cache_before = env("XDG_CACHE_HOME");
  const auto config_before = env("XDG_CONFIG_HOME");
  const auto runtime_before = env("XDG_RUNTIME_DIR");

  std::filesystem::path root;
  {
    TempHome home;
    root = home.root();
    ASSERT_TRUE(std::filesystem::is_directory(root));
    struct Row {
      const char* variable;
      std::filesystem::path expected;
    };
    const Row rows[] = {
        {"HOME", root / "home"},
        {"XDG_DATA_HOME", root / "home/.local/share"},
        {"XDG_CACHE_HOME", root / "home/.cache"},
        {"XDG_CONFIG_HOME", root / "home/.config"},
        {"XDG_RUNTIME_DIR", root / "runtime"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.variable);
      ASSERT_TRUE(env(row.variable));
      EXPECT_EQ(*env(row.variable), row.expected.string());
      EXPECT_TRUE(std::filesystem::is_directory(row.expected));
    }
    EXPECT_EQ(dravik::testing::file_mode(root / "runtime"), 0700u);

    // Leftover files and nested folders make the destructor remove a tree that is not empty.
    std::ofstream(root / "home/.cache/left-behind") << "x";
    std::filesystem::create_directories(root / "home/.local/share/app/deep");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(env("HOME"), "/home/before");
  EXPECT_EQ(env("XDG_DATA_HOME"), std::nullopt);
  EXPECT_EQ(env("XDG_CACHE_HOME"), cache_before);
  EXPECT_EQ(env("XDG_CONFIG_HOME"), config_before);
  EXPECT_EQ(env("XDG_RUNTIME_DIR"), runtime_before);
}

// Something the test started writes into the home after it was removed (a late save, a sound
// server): the folder still goes when the test program ends, whether its test passed or failed.
TEST(TempHome, IsGoneAfterTheProgramEvenWhenWrittenToAfterItsEnd) {
  for (int exit_code : {0, 1}) {
    SCOPED_TRACE(exit_code);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      std::filesystem::path root;
      {
        TempHome home;
        root = home.root();
      }
      // Rebuilds the folder after the destructor removed it, so only the exit handler can take it
      // away again.
      std::filesystem::create_directories(root / "home/.local/share/app.ovrant.dravik");
      std::ofstream(root / "home/.local/share/app.ovrant.dravik/app_state.json") << "{}";
      const std::string text = root.string();
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::close(pipe_fds[1]);
      // std::exit runs the atexit handlers; _exit would skip them and leave the folder behind.
      std::exit(exit_code);
    }
    ::close(pipe_fds[1]);
    std::string root;
    char buffer[512];
    // read returns 0 once no write end is open, which is why the parent closes its own copy first.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      root.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exit_code);
    // An empty path would make the next check pass without testing anything.
    ASSERT_FALSE(root.empty());
    EXPECT_FALSE(std::filesystem::exists(root)) << root;
  }
  // The parent's own folders are not the child's to remove.
  TempHome mine;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child inherits the list of made folders, but `mine` is recorded under the parent's process
  // id, so the child's exit handler skips it.
  if (child == 0) std::exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(std::filesystem::is_directory(mine.root()));
}

TEST(TempHome, GivesEachInstanceItsOwnFolder) {
  TempHome first;
  std::filesystem::path first_root = first.root();
  // Destroyed first, it puts back the first home's variables; `first` then restores the original
  // ones.
  TempHome second;
  EXPECT_NE(first_root, second.root());
}

}  // namespace
}  // namespace dravik::testing
