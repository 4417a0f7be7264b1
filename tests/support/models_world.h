#pragma once

// Once per process: a private home with the model cache under HF_HOME, the latency probes
// written to a file of it, the real state and event processor on a shell that has no windows,
// and a probe that keeps every event delivered. Each test starts from the default state and an
// empty model cache.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/model_cache.h"
#include "records/events.h"
#include "state/processor.h"

namespace dravik::testing {

// The repository the model catalogue downloads from, as the fake hub keys it.
inline const std::string kRepo{models::kWhisperRepository};

class ModelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  static AppHandle& shell();
  // Posts a marker and waits until every listener has seen it, so that all events posted
  // before it have been handled.
  static void settle();
  static std::filesystem::path cache_root();
  static std::filesystem::path home();
  // Waits (up to 20 s) for a delivered event that `match` accepts, among those delivered in
  // this test from the `from`th on, and returns it.
  static std::optional<Event> wait_for_event(const std::function<bool(const Event&)>& match,
                                             std::size_t from = 0);
  // Waits (up to 20 s) until `condition` holds for the state's copy.
  static bool wait_for(const std::function<bool()>& condition);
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
