/*
 * Runs the output pipeline in the test process against scripted chat answers and lets tests watch
 * the result. Events pass through the real processor to the probe, the conversation listener and a
 * gate that can block it, while main-thread work goes to a queue served by one thread. The chat
 * server records requests on its own threads and wakes the waiting test through a condition
 * variable. The suite's world is built once and kept, so SetUp has to put back the pipeline, state
 * and recorded events, and TearDown makes leftover work stale.
 */
#include "support/output_world.h"

#include "conversation/conversation_listener.h"
#include "conversation/output_pipeline.h"
#include "conversation/transformation.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_persistence.h"
#include "support/event_probe.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace dravik::testing {
namespace {

// Lives for the process: the processor and the state keep it.
MainLoopShell& main_loop() {
  static MainLoopShell* app = new MainLoopShell();
  return *app;
}

std::string sse(const nlohmann::json& data) { return "data: " + data.dump() + "\n\n"; }

// The innermost braces make an object and the pair around them an array, so "choices" is a list
// with one entry.
nlohmann::json chunk(const nlohmann::json& delta) {
  return {{"id", "chatcmpl-1"}, {"choices", {{{"index", 0}, {"delta", delta}}}}};
}

// Holds the processor on the hold marker until the test lets it go.
struct Gate {
  // One condition variable serves both directions: the listener sets `held` when the marker
  // reaches it, and the test sets `released` to let it go on.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
};

Gate& gate() {
  static Gate instance;
  return instance;
}

constexpr const char* kHoldMarker = "marker-hold";

}  // namespace

// The thread starts inside the initializer list and uses the mutex, the condition variable, the
// queue and the stop flag at once, so thread_ has to stay the last member declared.
MainLoopShell::MainLoopShell()
    : thread_([this] {
        std::unique_lock lock(mutex_);
        while (true) {
          changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
          // An empty queue here means stopping; work queued before the stop still runs first.
          if (queue_.empty()) return;
          auto work = std::move(queue_.front());
          queue_.pop_front();
          // The work runs unlocked, because it may call dispatch(), which takes the same mutex.
          lock.unlock();
          work();
          lock.lock();
        }
      }) {}

// Waits for the queued work to finish. It must not run on the loop's own thread, which cannot join
// itself.
MainLoopShell::~MainLoopShell() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Returns before the work has run, even when called on the loop's own thread, so waiting there for
// the work would hang.
void MainLoopShell::dispatch(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
}

ScriptedChatServer::ScriptedChatServer(std::vector<std::string> bodies)
    : bodies_(std::move(bodies)) {
  http_.server().Post(
      R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        std::chrono::milliseconds delay{0};
        {
          std::lock_guard lock(mutex_);
          delay = delay_;
          // With exceptions off, a body that is not JSON is recorded as a discarded value instead
          // of throwing in the handler.
          ChatRequest recorded{request.path, std::nullopt,
                               nlohmann::json::parse(request.body, nullptr, false)};
          if (request.has_header("Authorization"))
            recorded.authorization = request.get_header_value("Authorization");
          // Chosen before this request is recorded, so requests_.size() counts the earlier ones:
          // with two bodies, requests one, two and three get indexes 0, 1 and 1. An empty script
          // gives an answer without text.
          body = bodies_.empty() ? sse_text_answer({})
                                 : bodies_[std::min(requests_.size(), bodies_.size() - 1)];
          requests_.push_back(std::move(recorded));
        }
        // Comes before the delay, so wait_for_requests() can return while the answer is still
        // pending. The sleep is outside the lock so as not to block other requests or the waiting
        // test.
        changed_.notify_all();
        std::this_thread::sleep_for(delay);
        if (body == kHoldOpen) {
          response.set_chunked_content_provider(
              "text/event-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                // The offset counts the bytes sent so far, so it is 0 just for the first call.
                if (offset == 0) {
                  std::string first = sse(chunk({{"content", "partial"}}));
                  sink.write(first.data(), first.size());
                  return true;
                }
                // Keep the stream open; a write fails once the client has gone.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // The 8 is the length of ": keep" with its two newlines, an event-stream comment
                // that carries no data for the client.
                if (!sink.write(": keep\n\n", 8) || !sink.is_writable()) {
                  {
                    std::lock_guard lock(mutex_);
                    disconnected_ = true;
                  }
                  changed_.notify_all();
                  return false;
                }
                return true;
              });
          return;
        }
        response.set_content(body, "text/event-stream");
      });
  http_.start();
}

// On a timeout it returns what has arrived, which may be fewer than `count`, so check the size
// before indexing.
std::vector<ChatRequest> ScriptedChatServer::wait_for_requests(std::size_t count,
                                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  return requests_;
}

void ScriptedChatServer::delay_answers(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

bool ScriptedChatServer::wait_for_disconnect(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return disconnected_; });
}

std::string sse_text_answer(const std::vector<std::string>& texts) {
  std::string out = sse(chunk({{"role", "assistant"}, {"content", ""}}));
  for (const std::string& text : texts) out += sse(chunk({{"content", text}}));
  return out + "data: [DONE]\n\n";
}

// Cuts the arguments in the middle: {"a":1} has 7 characters and is sent as {"a and ":1}. The
// second fragment carries just the index, by which the client has to join the two.
std::string sse_tool_call_answer(
    const std::vector<std::tuple<std::string, std::string, std::string>>& calls) {
  std::string out;
  int index = 0;
  for (const auto& [id, name, arguments] : calls) {
    std::string first = arguments.substr(0, arguments.size() / 2);
    std::string rest = arguments.substr(arguments.size() / 2);
    out += sse(chunk({{"tool_calls",
                       {{{"index", index},
                         {"id", id},
                         {"type", "function"},
                         {"function", {{"name", name}, {"arguments", first}}}}}}}));
    out += sse(chunk({{"tool_calls", {{{"index", index}, {"function", {{"arguments", rest}}}}}}}));
    ++index;
  }
  return out + "data: [DONE]\n\n";
}

void OutputTest::SetUpTestSuite() {
  static bool started = false;
  // gtest calls this for each suite built on the fixture; the flag keeps a second suite from
  // starting another processor and adding the listeners twice.
  if (started) return;
  started = true;
  static TempHome* home = new TempHome();
  (void)home;
  XvfbServer::shared();
  set_state_app_handle(main_loop());
  start_event_processor(main_loop());
  add_event_probe();
  add_listener("conversation", conversation::handle_conversation_event);
  add_listener("gate", [](const Event& event, AppHandle&) -> Status {
    const auto* marker = std::get_if<events::ActionRemoveError>(&event);
    if (marker == nullptr || marker->value != kHoldMarker) return Ok{};
    // Waiting inside a listener is what stops the processor: it cannot go on to later events until
    // this returns. The wait gives up the mutex, so release() can take it.
    std::unique_lock lock(gate().mutex);
    gate().held = true;
    gate().changed.notify_all();
    gate().changed.wait(lock, [] { return gate().released; });
    return Ok{};
  });
}

std::filesystem::path OutputTest::cache_dir() {
  // XDG_CACHE_HOME must be set by now, since a path cannot be built from a null pointer.
  return std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "app.ovrant.dravik";
}

void OutputTest::install(const std::string& service_base_url, std::uint16_t local_port,
                         conversation::ChatTimeouts timeouts,
                         std::weak_ptr<platform::GlobalKeys> keys) {
  conversation::install_output_pipeline(
      main_loop(), conversation::OutputOptions{service_base_url + "/api", local_port, cache_dir(),
                                               timeouts, std::move(keys)});
}

void OutputTest::SetUp() {
  conversation::tool_servers() = {};
  // Replaces whatever the previous test installed; a test that talks to a server calls install()
  // again with that server's address.
  install("http://127.0.0.1:1");
  update_state([](AppStateContext& state) {
    state = default_app_state_context();
    state.active_persona.reset();
    state.conversation_model.reset();
  });
  // Called for its wait, not its result: once the processor has caught up, late events of the
  // previous test and of the state change above are in the record and the next line clears them.
  delivered_names();
  clear_probed_events();
}

void OutputTest::TearDown() {
  // Whatever still runs of this test is stale from here on.
  conversation::advance_generation();
}

void OutputTest::set_state(const std::function<void(AppStateContext&)>& change) {
  update_state([&](AppStateContext& state) { change(state); });
}

AppStateContext OutputTest::wait_for_state(
    const std::function<bool(const AppStateContext&)>& condition,
    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    AppStateContext state = get_state();
    // The condition is tried before the clock, so it is asked at least once even with a zero
    // timeout. A timeout returns the latest state without failing, so the caller has to check it.
    if (condition(state) || std::chrono::steady_clock::now() > deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void OutputTest::wait_for_events(const std::function<bool(const std::vector<Event>&)>& condition,
                                 std::chrono::milliseconds timeout) {
  (void)wait_for_condition([&] { return condition(probed_events()); }, timeout);
}

std::vector<std::string> OutputTest::delivered_names() {
  EXPECT_TRUE(settle_probe());
  std::vector<std::string> names;
  for (const Event& event : probed_events()) {
    const auto* hold = std::get_if<events::ActionRemoveError>(&event);
    // Leaves out the fixture's own markers; an ActionRemoveError with another value is still
    // listed.
    if (is_settle_marker(event) || (hold != nullptr && hold->value == kHoldMarker)) continue;
    names.emplace_back(event_name(event));
  }
  return names;
}

// Both flags are reset before the marker is sent: a leftover `released` would let the listener
// pass straight through, and a leftover `held` would end the wait below too early. All holds share
// one gate, so keep just one alive at a time.
HeldProcessor::HeldProcessor() {
  {
    std::lock_guard lock(gate().mutex);
    gate().held = false;
    gate().released = false;
  }
  EXPECT_TRUE(send_event(events::ActionRemoveError{kHoldMarker}).ok());
  std::unique_lock lock(gate().mutex);
  EXPECT_TRUE(gate().changed.wait_for(lock, std::chrono::seconds(20), [] { return gate().held; }))
      << "the processor did not reach the hold";
}

HeldProcessor::~HeldProcessor() { release(); }

// May be called again, as the destructor does after an explicit release; a test that returns early
// still frees the processor that way.
void HeldProcessor::release() {
  std::lock_guard lock(gate().mutex);
  gate().released = true;
  gate().changed.notify_all();
}

std::string clipboard_text() {
  auto result = run_command({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"},
                            std::chrono::seconds(20));
  // A timeout gives exit code -1 and fails here too; the test goes on with whatever was read.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

Persona pasting_persona() {
  Persona persona;
  persona.id = "writer";
  persona.name = "Writer";
  persona.system_prompt = "Rewrite the text politely.";
  persona.paste_on_finish = true;
  persona.examples = {{"hi", "Hello there."}, {" ", "ignored"}};
  return persona;
}

ConversationModel user_model(const std::string& id, const std::string& url,
                             std::optional<std::string> api_key) {
  ConversationModel model;
  model.name = id;
  model.model = id;
  // The served name differs from the id, "m" against "m-served", so a request shows which of the
  // two it carries.
  model.config = model_config::OpenAi{url, id + "-served", std::move(api_key), false, true};
  model.is_local = false;
  return model;
}

}  // namespace dravik::testing
