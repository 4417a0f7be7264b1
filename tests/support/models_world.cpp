/*
 * Runs the models listener against a model cache in a private home, emptied before each test, and
 * lets tests read back the delivered events and the latency trace or plant files in that cache.
 */
#include "support/models_world.h"

#include <cstdlib>
#include <fstream>

#include "models/model_cache.h"
#include "models/models_listener.h"

namespace dravik::testing {
namespace fs = std::filesystem;

void ModelsTest::SetUpTestSuite() {
  start({{"models", models::handle_models_event}}, [](const fs::path& home) {
    ::setenv("HF_HOME", (home / "hf").c_str(), 1);
    // Read at the first probe, which comes after this.
    ::setenv("DRAVIK_TRACE", (home / "trace").c_str(), 1);
  });
}

// The error code keeps a failed removal from throwing, and a cache folder that does not exist yet
// is not an error at all.
void ModelsTest::SetUp() {
  std::error_code error;
  fs::remove_all(cache_root(), error);
  ListenerTest::SetUp();
}

fs::path ModelsTest::cache_root() { return models::model_cache_root(); }

std::vector<std::string> ModelsTest::delivered_names() {
  std::vector<std::string> names;
  for (const Event& event : delivered()) names.emplace_back(event_name(event));
  return names;
}

std::vector<std::string> ModelsTest::trace_marks() {
  std::vector<std::string> marks;
  std::ifstream in(home() / "trace");
  for (std::string line; std::getline(in, line);) {
    // Keeps what follows the first blank, so "17 dictation.model_ready" gives
    // "dictation.model_ready"; a line without a blank is skipped.
    const auto blank = line.find(' ');
    if (blank != std::string::npos) marks.push_back(line.substr(blank + 1));
  }
  return marks;
}

fs::path place_in_cache(const std::string& repository, const std::string& file_name,
                        const std::string& bytes, const std::string& commit,
                        const std::string& etag) {
  const fs::path folder = models::repository_folder(repository);
  fs::create_directories(folder / "blobs");
  fs::create_directories(folder / "refs");
  fs::create_directories(folder / "snapshots" / commit);
  std::ofstream(folder / "blobs" / etag, std::ios::binary) << bytes;
  std::ofstream(folder / "refs" / "main") << commit;
  const fs::path link = folder / "snapshots" / commit / file_name;
  std::error_code error;
  // create_symlink throws when the name is taken, so an earlier link goes first.
  fs::remove(link, error);
  // The target is relative to the link's own folder: from snapshots/c0ffee, "../../blobs/feed" is
  // the repository's blobs/feed.
  fs::create_symlink(fs::path("..") / ".." / "blobs" / etag, link);
  return link;
}

}  // namespace dravik::testing
