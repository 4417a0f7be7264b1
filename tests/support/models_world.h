#pragma once

// Once per process: the listener world (tests/support/listener_world.h) with the model cache
// under HF_HOME in its private home, the latency probes written to a file of it, and the
// "models" listener. Each test starts from the default state and an empty model cache.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/model_cache.h"
#include "records/events.h"
#include "state/processor.h"
#include "support/listener_world.h"

namespace dravik::testing {

// The repository the model catalogue downloads from, as the fake hub keys it.
inline const std::string kRepo{models::kWhisperRepository};

class ModelsTest : public ListenerTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  static std::filesystem::path cache_root();
  // The names of the events delivered so far in this test.
  static std::vector<std::string> delivered_names();
  // The latency probes the process has passed so far ("dictation.model_ready"), in order.
  static std::vector<std::string> trace_marks();
};

// Puts a file into the cache's layout as a finished download would.
std::filesystem::path place_in_cache(const std::string& repository, const std::string& file_name,
                                     const std::string& bytes, const std::string& commit = "c0ffee",
                                     const std::string& etag = "feed");

}  // namespace dravik::testing
