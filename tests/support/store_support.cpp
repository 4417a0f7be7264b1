/*
 * Captures the program's log in memory for tests and supplies small helpers for state tests: a
 * shared shell, random keys and the state as JSON. The log sink is installed during static
 * initialization and shared by the functions that read, clear and count its lines.
 */
#include "support/store_support.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <mutex>

#include "json/api.h"
#include "log/log.h"
#include "state/app_state_json.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/log_capture.h"

namespace dravik::testing {
namespace {

LogLines& sink() {
  // The holder is never deleted, so the sink stays valid for code that logs while static objects
  // are destroyed.
  static auto* s = [] {
    auto shared = std::make_shared<LogLines>("%l %v");
    set_log_sinks({shared}, spdlog::level::trace);
    return new std::shared_ptr<LogLines>(shared);
  }();
  return **s;
}

// Installed before any test starts a thread that logs.
[[maybe_unused]] const bool installed = (sink(), true);

}  // namespace

std::vector<std::string> log_lines() { return sink().lines(); }
void clear_log_lines() { sink().clear(); }
int count_log_lines(const std::string& text) {
  // Each line counts once, however often the text occurs in it.
  int count = 0;
  for (const auto& line : log_lines()) count += line.find(text) != std::string::npos;
  return count;
}

NoWindowShell& test_shell() {
  static auto* shell = new NoWindowShell();
  return *shell;
}

CredentialKey random_key() {
  EXPECT_GE(sodium_init(), 0);
  CredentialKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

nlohmann::json value_of(const AppStateContext& state) {
  auto value = json::to_value(state);
  EXPECT_TRUE(value) << value.error();
  // A failed conversion has already failed the test; the caller gets JSON null.
  return value ? *value : nlohmann::json();
}

}  // namespace dravik::testing
