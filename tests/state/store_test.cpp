#include "state/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json/api.h"
#include "records/shared_json.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::read_file;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreFile, LivesInTheDataFolderAndStartsEmptyWithoutAFile) {
  testing::TempHome home;
  EXPECT_EQ(app_data_folder().value(), home.root() / "home/.local/share/app.ovrant.dravik");
  auto store = open_store("app_state.json");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->get("app_state"), std::nullopt);
  auto again = open_store("app_state.json");
  ASSERT_TRUE(again);
  EXPECT_EQ(store->get(), again->get()) << "one store per file";
  EXPECT_FALSE(fs::exists(app_data_folder().value() / "app_state.json"))
      << "nothing written before a change";
}

TEST(StoreFile, WritesTheWholeObjectAtEachChange) {
  testing::TempHome home;
  const fs::path path = home.root() / "data/app_state.json";
  auto store = open_store_at(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("app_state", {{"b", 1}, {"a", "x"}}));
  EXPECT_EQ(nlohmann::json::parse(read_file(path)),
            nlohmann::json({{"app_state", {{"a", "x"}, {"b", 1}}}}))
      << "written at once, without waiting";
  ASSERT_TRUE((*store)->set("other", nlohmann::json::array({1, 2})));
  EXPECT_EQ(read_file(path), R"({"app_state":{"a":"x","b":1},"other":[1,2]})");
  ASSERT_TRUE((*store)->set("app_state", 7));
  EXPECT_EQ(nlohmann::json::parse(read_file(path))["app_state"], 7);
  EXPECT_EQ(dravik::testing::file_mode(path), 0600u);
  EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"app_state.json"})
      << "no temporary file is left behind";
}

TEST(StoreFile, ReopensWhatItWrote) {
  testing::TempHome home;
  const fs::path path = home.root() / "reopen/app_state.json";
  write_file(path, R"({"app_state":{"k":[1,"two",null]},"x":true})");
  auto store = open_store_at(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->get("app_state"), nlohmann::json::parse(R"({"k":[1,"two",null]})"));
  EXPECT_EQ((*store)->get("x"), true);
}

// A file that cannot be read is refused with its path and the reason, and it stays as it was.
TEST(StoreFile, RefusesAFileItCannotRead) {
  enum class Kind { File, Folder, NamedPipe };
  struct Row {
    const char* name;
    Kind kind;
    std::string text;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"truncated", Kind::File, R"({"app_state":{"shortcuts":{"recording":["Con)",
       "it is not valid JSON"},
      {"not JSON", Kind::File, "this is not json", "it is not valid JSON"},
      {"empty", Kind::File, "", "it is not valid JSON"},
      {"an array", Kind::File, "[1,2]", "it holds a JSON array instead of an object"},
      {"a string", Kind::File, R"("app_state")", "it holds a JSON string instead of an object"},
      // The message reaches the log and the terminal: it never quotes the personal content.
      {"personal", Kind::File, R"({"app_state":{"token":"sk-secret-token)",
       "it is not valid JSON (error at byte"},
      {"a folder", Kind::Folder, "", "it is a folder"},
      // Nothing ever writes to it: the start must not wait for a writer.
      {"a named pipe", Kind::NamedPipe, "", "it is a named pipe, not a regular file"},
  };
  testing::TempHome home;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = home.root() / "bad" / (std::string(row.name) + ".json");
    switch (row.kind) {
      case Kind::File:
        write_file(path, row.text);
        break;
      case Kind::Folder:
        fs::create_directories(path);
        break;
      case Kind::NamedPipe:
        fs::create_directories(path.parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    }
    auto opening = std::async(std::launch::async, [&] { return open_store_at(path); });
    if (opening.wait_for(5s) != std::future_status::ready) {
      // Lets a blocked open go on, so the test fails instead of hanging.
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "opening the store waits for the file";
    }
    auto store = opening.get();
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find(path.string()), std::string::npos) << store.error();
    EXPECT_NE(store.error().find(row.reason), std::string::npos) << store.error();
    EXPECT_EQ(store.error().find("secret"), std::string::npos) << store.error();
    if (row.kind == Kind::File) {
      EXPECT_EQ(read_file(path), row.text);
    }
  }
}

// The kernel refuses writes past the file-size limit, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// A kill during a write leaves a temporary copy of the personal data behind.
TEST(StoreFile, OpeningRemovesItsOwnLeftOverTemporaryFiles) {
  testing::TempHome home;
  const fs::path folder = home.root() / "left";
  write_file(folder / "app_state.json", R"({"app_state":"kept"})");
  for (const char* name : {"app_state.json.tmp-Ab12Cd", "app_state.json.tmp-zz9zz9",
                           "app_state.json.tmp-long-name", "other.json.tmp-Ab12Cd", "notes.txt"}) {
    write_file(folder / name, "{\"token\":\"secret\"}");
  }
  auto store = open_store_at(folder / "app_state.json");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(folder_entries(folder),
            (std::vector<std::string>{"app_state.json", "app_state.json.tmp-long-name", "notes.txt",
                                      "other.json.tmp-Ab12Cd"}));
  EXPECT_EQ((*store)->get("app_state"), nlohmann::json("kept"));
}

TEST(StoreFile, AFailedWriteLeavesTheOldFileIntact) {
  testing::TempHome home;
  const fs::path path = home.root() / "full/app_state.json";
  const std::string old_text = R"({"app_state":"old"})";
  write_file(path, old_text);
  auto store = open_store_at(path);
  ASSERT_TRUE(store);
  {
    FileSizeLimit limit(4096);
    Status set = (*store)->set("app_state", std::string(100'000, 'x'));
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().find("cannot write"), std::string::npos) << set.error();
  }
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"app_state.json"});
  ASSERT_TRUE((*store)->flush())
      << "the change is still pending and written once the disk has room";
  EXPECT_EQ(nlohmann::json::parse(read_file(path))["app_state"].get<std::string>().size(),
            100'000u);
}

// A long list written as a value of its own, the way the state's saver writes the history.
ValueWriter list_of(int elements, const std::string& element) {
  return [=](std::string& out) {
    std::vector<std::string> list(static_cast<std::size_t>(elements), element);
    return json::append_text(out, SharedList<std::string>(std::move(list)));
  };
}

// A value its owner writes goes into the file as it is made: the store keeps only where the file
// holds it, gives it back from there, and writes it back unchanged with the other keys' changes.
TEST(StoreFile, AValueItsOwnerWritesIsHeldByTheFile) {
  testing::TempHome home;
  const fs::path path = home.root() / "owned/app_state.json";
  write_file(path, R"({"app_state":"old","b":true})");
  auto store = open_store_at(path);
  ASSERT_TRUE(store);
  const std::string element(1000, 'e');
  Result<bool> written = (*store)->write_value("app_state", list_of(3000, element), nullptr);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(*written);
  const nlohmann::json list = nlohmann::json(std::vector<std::string>(3000, element));
  EXPECT_EQ(read_file(path), R"({"app_state":)" + list.dump() + R"(,"b":true})");
  EXPECT_EQ((*store)->get("app_state"), list);
  for (const char* key : {"a", "c"}) {
    SCOPED_TRACE(key);  // before and after the owner's value: its place in the file moves
    ASSERT_TRUE((*store)->set(key, key));
    auto reread = nlohmann::json::parse(read_file(path));
    EXPECT_EQ(reread["app_state"], list);
    EXPECT_EQ(reread[key], key);
    EXPECT_EQ((*store)->get("app_state"), list);
  }
  Result<bool> failed = (*store)->write_value(
      "app_state", [](std::string&) -> Status { return make_error("no text"); }, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no text");
  EXPECT_EQ((*store)->get("app_state"), list) << "a value not written leaves the one before";
  EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"app_state.json"});
}

// A write of a large value that a newer one overtakes gives up between its blocks: the old file
// stays whole, nothing is left behind, and the store holds what it held before.
TEST(StoreFile, AWriteGivenUpLeavesTheOldFile) {
  struct Row {
    const char* name;
    int wanted_blocks;  // blocks written before the write is no longer wanted; -1: always wanted
    bool written;
  };
  const Row rows[] = {{"given up before its first block", 0, false},
                      {"given up half-way", 2, false},
                      {"wanted to the end", -1, true}};
  const std::string element(1000, 'x');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempHome home;
    const fs::path path = home.root() / "big/app_state.json";
    const std::string old_text = R"({"app_state":"old"})";
    write_file(path, old_text);
    auto store = open_store_at(path);
    ASSERT_TRUE(store);
    int asked = 0;
    Result<bool> written = (*store)->write_value("app_state", list_of(20'000, element), [&] {
      return row.wanted_blocks < 0 || asked++ < row.wanted_blocks;
    });
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, row.written);
    EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"app_state.json"});
    if (!row.written) {
      EXPECT_EQ(read_file(path), old_text);
      EXPECT_EQ((*store)->get("app_state"), "old");
      ASSERT_TRUE((*store)->write_value("app_state", list_of(20'000, element), nullptr));
    }
    EXPECT_EQ(nlohmann::json::parse(read_file(path))["app_state"].size(), 20'000u);
  }
}

}  // namespace
}  // namespace dravik
