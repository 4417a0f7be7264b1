// The windows' grants: which command each window may call, the file-system
// scope with the recordings folder, the opener's address rules and scopes, and
// the refusals the pages see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/config.h"
#include "app/plugin_commands.h"
#include "app/window_grants.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

// The second and third folders are the same path, and the last lies inside them. That makes
// logs/logs.log one level below a listed folder, although it is two below the data folder.
AppFolders test_folders() {
  return AppFolders{"/home/u/.config/app.ovrant.dravik", "/home/u/.local/share/app.ovrant.dravik",
                    "/home/u/.local/share/app.ovrant.dravik", "/home/u/.cache/app.ovrant.dravik",
                    "/home/u/.local/share/app.ovrant.dravik/logs"};
}

TEST(WindowGrants, GrantTheSameCommandsToTheThreeWindowsOnly) {
  RuntimeAuthority authority = window_grants();
  // The exact size of the table: granting or withdrawing a command has to change this number too.
  EXPECT_EQ(authority.grants.size(), 129u);
  for (const auto& [command, entries] : authority.grants) {
    // An empty list would slip through the inner loop unchecked, so it is refused first.
    ASSERT_FALSE(entries.empty()) << command;
    for (const GrantEntry& entry : entries) {
      // Compares the whole list, so a missing, extra or reordered window label fails.
      EXPECT_EQ(entry.windows, (std::vector<std::string>{"onboarding", "recorder", "settings"}));
    }
  }
  // These numbers are keys into the authority's command scopes; the opener test below looks up 1
  // and 2 there. A command without a number, such as read_file, carries no scope of its own.
  EXPECT_EQ(authority.grants.at("plugin:opener|open_path").front().scope, 1);
  EXPECT_EQ(authority.grants.at("plugin:opener|open_url").front().scope, 2);
  EXPECT_EQ(authority.grants.at("plugin:fs|exists").front().scope, 3);
  EXPECT_EQ(authority.grants.at("plugin:fs|read_file").front().scope, std::nullopt);
}

// One call and its expected outcome: the command's full name, the label of the calling window, and
// whether the call is admitted.
struct CallCase {
  const char* command;
  const char* window;
  bool admitted;
};

class Admission : public ::testing::TestWithParam<CallCase> {};

// Builds the grant table afresh for each case, so no case depends on another.
TEST_P(Admission, FollowsTheGrantTable) {
  const CallCase& c = GetParam();
  EXPECT_EQ(admits(window_grants(), c.command, c.window), c.admitted)
      << c.command << " " << c.window;
}

// Both strings have to match exactly: a trailing space in the command or a capital letter in the
// window label is enough for a refusal. The two commands without the "plugin:" prefix are expected
// to pass even from a label outside the three granted windows.
INSTANTIATE_TEST_SUITE_P(
    Calls, Admission,
    ::testing::Values(CallCase{"plugin:app|version", "settings", true},
                      CallCase{"plugin:fs|read_file", "recorder", true},
                      CallCase{"plugin:window|start_dragging", "onboarding", true},
                      CallCase{"plugin:window|internal_toggle_maximize", "recorder", true},
                      CallCase{"plugin:shell|spawn", "settings", true},
                      // Not granted anywhere.
                      CallCase{"plugin:updater|check", "settings", false},
                      CallCase{"plugin:window|close", "recorder", false},
                      CallCase{"plugin:window|toggle_maximize", "recorder", false},
                      CallCase{"plugin:fs|write_file", "settings", false},
                      CallCase{"plugin:shell|open", "settings", false},
                      CallCase{"plugin:app|version ", "settings", false},
                      // Another window's label gets no plug-in command, but the app's own ones.
                      CallCase{"plugin:app|version", "other", false},
                      CallCase{"plugin:app|version", "Settings", false},
                      CallCase{"event", "other", true},
                      CallCase{"subscribe_to_new_app_state", "other", true}));

// Compares the complete sentence, with the command's name inserted unchanged.
TEST(WindowGrants, RefuseWithTheShellsText) {
  EXPECT_EQ(not_allowed_by_acl_text("plugin:updater|check"),
            "Command plugin:updater|check not allowed by ACL");
}

// A path and whether the file scope, with the recordings folder added, should admit it.
struct PathCase {
  const char* path;
  bool admitted;
};

class FileScope : public ::testing::TestWithParam<PathCase> {};

TEST_P(FileScope, AdmitsTheAppFoldersOneLevelDeepAndTheRecordingsWhole) {
  FsScope scope = window_grants().fs;
  // window_grants() takes no folders, so the recordings folder is added here, to this test's own
  // copy of the scope. Being recursive, it covers audio/a/b/c.wav, while crashes/x/dump.dmp, also
  // deeper than one level below the cache folder, stays refused.
  scope.recursive_folders.push_back(recordings_folder(test_folders().cache));
  EXPECT_EQ(fs_scope_admits(scope, test_folders(), GetParam().path), GetParam().admitted)
      << GetParam().path;
}

// The case with a "2" appended to the application folder's name shows that a folder has to match
// as a whole name, not just as the beginning of a string.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileScope,
    ::testing::Values(
        PathCase{"/home/u/.local/share/app.ovrant.dravik", true},
        PathCase{"/home/u/.local/share/app.ovrant.dravik/notes.txt", true},
        PathCase{"/home/u/.config/app.ovrant.dravik/x.json", true},
        PathCase{"/home/u/.cache/app.ovrant.dravik/window_state.json", true},
        PathCase{"/home/u/.local/share/app.ovrant.dravik/logs/logs.log", true},
        PathCase{"/home/u/.cache/app.ovrant.dravik/audio/recording_20250101_101010.wav", true},
        PathCase{"/home/u/.cache/app.ovrant.dravik/audio/a/b/c.wav", true},
        // Two levels below an application folder.
        PathCase{"/home/u/.cache/app.ovrant.dravik/crashes/x/dump.dmp", false},
        PathCase{"/home/u/.config/app.ovrant.dravik/a/b", false},
        // The store and the credential key stay out of every page's reach.
        PathCase{"/home/u/.local/share/app.ovrant.dravik/app_state.json", false},
        PathCase{"/home/u/.local/share/app.ovrant.dravik/app_state.json.tmp", false},
        PathCase{"/home/u/.local/share/app.ovrant.dravik/credentials.key", false},
        // Outside every folder.
        PathCase{"/home/u/.cache/audio/x.wav", false},
        PathCase{"/home/u/.local/share/app.ovrant.dravik2/x", false},
        PathCase{"/etc/passwd", false}));

// A requested path, the name of the base folder it is relative to, if one is given, and the
// expected result.
struct ReadPathCase {
  const char* path;
  std::optional<std::string> base_dir;
  const char* resolved;  // empty: refused
};

class ReadPath : public ::testing::TestWithParam<ReadPathCase> {};

TEST_P(ReadPath, IsJoinedToItsBaseFolderAndNeverClimbsOut) {
  const ReadPathCase& c = GetParam();
  Result<fs::path> path = resolve_read_path(c.path, c.base_dir, test_folders());
  // An empty expectation stands for a refusal, so that one table can hold both outcomes.
  if (*c.resolved == '\0') {
    // The streamed value is evaluated only when the expectation fails, which is just when there is
    // a value to print.
    EXPECT_FALSE(path.ok()) << path.value();
  } else {
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(path->string(), c.resolved);
  }
}

// With a base folder, "." and doubled slashes are folded away, while climbing above the base or
// giving an absolute path is refused. Without one, the path must be absolute and its ".." parts
// are folded: audio/../../x below the application's cache folder comes out as x beside that
// folder. The base name "Home" is refused even for a plain relative path.
INSTANTIATE_TEST_SUITE_P(
    Paths, ReadPath,
    ::testing::Values(
        ReadPathCase{"audio/r.wav", "AppCache", "/home/u/.cache/app.ovrant.dravik/audio/r.wav"},
        ReadPathCase{"./audio//r.wav", "AppCache", "/home/u/.cache/app.ovrant.dravik/audio/r.wav"},
        ReadPathCase{"/home/u/.cache/app.ovrant.dravik/audio/r.wav", std::nullopt,
                     "/home/u/.cache/app.ovrant.dravik/audio/r.wav"},
        ReadPathCase{"/home/u/.cache/app.ovrant.dravik/audio/../../x", std::nullopt,
                     "/home/u/.cache/x"},
        ReadPathCase{"../x", "AppCache", ""}, ReadPathCase{"audio/../../x", "AppData", ""},
        ReadPathCase{"/etc/passwd", "AppData", ""}, ReadPathCase{"relative.txt", std::nullopt, ""},
        ReadPathCase{"x", "Home", ""}));

// One address with two expectations, since the two opener commands are checked against different
// scopes.
struct AddressCase {
  const char* address;
  bool open_url;
  bool open_path;
};

class Opener : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Opener, OpensOnlyWebAndMailAddressesInItsScopes) {
  // Kept in a local variable because the lambda receives pointers to scopes inside it, which must
  // stay valid during the calls.
  RuntimeAuthority authority = window_grants();
  const AddressCase& c = GetParam();
  // An address has to pass both the general address rules and the given scopes. A refusal in the
  // table does not tell which of the two caused it.
  auto allowed = [&](std::vector<const Scope*> scopes) {
    return is_openable_address(c.address) && address_scope_admits(scopes, c.address);
  };
  // open_url is checked against its own scope together with the opener's global one, while
  // open_path below gets only its own.
  EXPECT_EQ(allowed({&authority.command_scopes.at(2), &authority.global_scopes.at("opener")}),
            c.open_url)
      << c.address;
  EXPECT_EQ(allowed({&authority.command_scopes.at(1)}), c.open_path) << c.address;
}

// The mail address and the upper-case web address separate the two commands: open_url admits them
// and open_path does not. The last case puts a dash before an otherwise ordinary web address,
// which is enough to have it refused by both.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Opener,
    ::testing::Values(AddressCase{"https://discord.gg/dravik", true, true},
                      AddressCase{"https://www.linkedin.com/company/dravikai", true, true},
                      AddressCase{"https://dravik.ovrant.app", true, true},
                      AddressCase{"https://github.com/ovrant/dravik/releases", true, true},
                      AddressCase{"http://example.com/a?b", true, true},
                      AddressCase{"HTTPS://EXAMPLE.COM", true, false},
                      AddressCase{"mailto:help@ovrant.app", true, false},
                      // Nothing else leaves the app: no local files, no other programs' schemes.
                      AddressCase{"file:///etc/passwd", false, false},
                      AddressCase{"/home/u/.local/share/app.ovrant.dravik/app_state.json", false,
                                  false},
                      AddressCase{"javascript:alert(1)", false, false},
                      AddressCase{"tel:+48123456789", false, false},
                      AddressCase{"dravik://localhost/settings.html", false, false},
                      AddressCase{"-https://x", false, false}));

}  // namespace
}  // namespace dravik
