#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conversation/llm_round.h"
#include "conversation/pipeline.h"
#include "platform/global_keys.h"
#include "platform/no_window_shell.h"
#include "records/events.h"
#include "state/app_state.h"
#include "support/http_server.h"

namespace dravik::conversation {
// The conversation listener's: a reset moves the generation on.
Generation advance_generation();
}  // namespace dravik::conversation

namespace dravik::testing {

// A main thread of the test's own: dispatch runs the work there, in order. Windows are not
// needed by the output and say so.
class MainLoopShell final : public NoWindowShell {
 public:
  MainLoopShell();
  ~MainLoopShell() override;

  void dispatch(std::function<void()> work) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }

  Status create_window(const platform::WindowOptions&) override { return make_error("no windows"); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

struct ChatRequest {
  std::string path;
  std::optional<std::string> authorization;  // none when the header was absent
  nlohmann::json body;
};

// An OpenAI-compatible chat endpoint on 127.0.0.1 that answers the n-th request with the n-th
// scripted event-stream body (the last one again when the script runs out) and records them.
// A body of kHoldOpen sends one chunk and then nothing until the client goes away.
class ScriptedChatServer {
 public:
  static constexpr const char* kHoldOpen = "<hold open>";
  explicit ScriptedChatServer(std::vector<std::string> bodies);
  std::string base_url() const { return http_.base_url(); }
  std::vector<ChatRequest> wait_for_requests(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Whether a held-open answer saw its client disconnect.
  bool wait_for_disconnect(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // From now on, every answer's head comes this late, as from a model still reading the prompt.
  void delay_answers(std::chrono::milliseconds delay);

 private:
  HttpServer http_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> bodies_;
  std::vector<ChatRequest> requests_;
  bool disconnected_ = false;
  std::chrono::milliseconds delay_{0};
};

// The body of a streamed answer: one chunk per text, then [DONE].
std::string sse_text_answer(const std::vector<std::string>& texts);
// One tool call per (id, name, arguments), sent in two fragments each, then [DONE].
std::string sse_tool_call_answer(
    const std::vector<std::tuple<std::string, std::string, std::string>>& calls);

// One process for all output tests: a private home, Xvfb, a main loop, the real state and
// event processor, the output pipeline and the conversation listener. Every event delivered is
// recorded.
class OutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  static std::filesystem::path cache_dir();
  // Points the pipeline at the servers (service API base "<service>/api", local server port) and
  // the shortcut layer whose held keys a paste waits for.
  static void install(const std::string& service_base_url, std::uint16_t local_port = 1,
                      conversation::ChatTimeouts timeouts = {},
                      std::weak_ptr<platform::GlobalKeys> keys = {});
  static void set_state(const std::function<void(AppStateContext&)>& change);
  // Waits until the state satisfies `condition` (or the time is up) and returns it.
  static AppStateContext wait_for_state(
      const std::function<bool(const AppStateContext&)>& condition,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for a delivered event of the given kind (the first since SetUp after `skip` others).
  template <class E>
  static std::optional<E> wait_for_event(
      std::size_t skip = 0, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<E> found;
    wait_for_events(
        [&](const std::vector<Event>& events) {
          std::size_t seen = 0;
          for (const Event& event : events) {
            if (const E* e = std::get_if<E>(&event); e && seen++ == skip) {
              found = *e;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  static void wait_for_events(const std::function<bool(const std::vector<Event>&)>& condition,
                              std::chrono::milliseconds timeout);
  // The names of the events delivered since SetUp, once the processor has caught up.
  static std::vector<std::string> delivered_names();
};

// Holds the event processor from its making until release(): what is posted meanwhile waits,
// and is delivered after, in posting order.
class HeldProcessor {
 public:
  HeldProcessor();
  ~HeldProcessor();
  HeldProcessor(const HeldProcessor&) = delete;
  HeldProcessor& operator=(const HeldProcessor&) = delete;
  void release();
};

// The CLIPBOARD's text as another program reads it (xclip).
std::string clipboard_text();

// A persona that pastes its answers, and the state of a signed-in user with a built-in model.
Persona pasting_persona();
ConversationModel user_model(const std::string& id, const std::string& url,
                             std::optional<std::string> api_key);

}  // namespace dravik::testing
