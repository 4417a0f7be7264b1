// The six IPC commands called from JavaScript in the windows' pages, through the
// real WebKitGTK bridge, with the real state, processor and listeners.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/app_world.h"
#include "app/ipc_commands.h"
#include "audio/microphone.h"
#include "platform/ipc/ipc_call.h"
#include "platform/ipc/ipc_page.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_subscription.h"
#include "support/http_server.h"
#include "support/pulse_server.h"

namespace dravik::testing {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class IpcCommands : public AppWorldTest {};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A TCP socket on 127.0.0.1 and a free port: listening, or closed again.
class LocalPort {
 public:
  explicit LocalPort(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (backlog >= 0) {
      EXPECT_EQ(::listen(fd_, backlog), 0);
    }
  }
  ~LocalPort() {
    for (int fd : clients_) ::close(fd);
    ::close(fd_);
  }
  int port() const { return port_; }
  // Connections that nobody accepts, until the queue is full and new ones get no answer.
  void fill_queue() {
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port_));
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      clients_.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

std::string call(const std::string& tag, const std::string& command,
                 const std::string& args = "undefined") {
  return "call(" + json(tag).dump() + ", " + json(command).dump() + ", " + args + ");";
}

TEST_F(IpcCommands, EachCommandAnswersThePage) {
  open_fresh("settings", events::OpenSettings{});
  delivered();

  run_script(
      "settings",
      call("event", "event",
           R"({ event: { name: "ActionCheckAndRequestMicrophonePermission", payload: null } })"));
  EXPECT_EQ(wait_for_tag("settings", "event"), (json{{"tag", "event"}, {"ok", nullptr}}));
  EXPECT_EQ(delivered(), Strings{"ActionCheckAndRequestMicrophonePermission"});

  // The array form and a variant with content.
  run_script("settings", call("array_event", "event",
                              R"({ event: ["ActionChangeOpenSettingsOnStart", false] })"));
  EXPECT_EQ(wait_for_tag("settings", "array_event"),
            (json{{"tag", "array_event"}, {"ok", nullptr}}));
  EXPECT_EQ(delivered(), Strings{"ActionChangeOpenSettingsOnStart"});
  EXPECT_FALSE(get_state().settings_window_context.open_settings_on_start);

  run_script("settings", call("state", "get_new_app_state"));
  json state = wait_for_tag("settings", "state");
  ASSERT_TRUE(state.contains("ok")) << state;
  EXPECT_EQ(state["ok"], current_state_json());
  EXPECT_EQ(state["ok"].size(), 26u);

  Result<std::vector<std::string>> names = audio::list_input_device_names();
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_FALSE(names->empty()) << "the test's PulseAudio daemon has a microphone";
  run_script("settings", call("devices", "get_audio_devices"));
  EXPECT_EQ(wait_for_tag("settings", "devices"), (json{{"tag", "devices"}, {"ok", *names}}));

  struct Refused {
    const char* tag;
    const char* command;
    const char* args;
    std::string error;
  };
  const Refused refused[] = {
      {"listen_number", "listen_for_audio_data", "{ channel: 5 }",
       platform::invalid_args_text(
           "channel", "listen_for_audio_data",
           "invalid channel value `5`, expected a string in the `__CHANNEL__:ID` format")},
      {"listen_missing", "listen_for_audio_data", "{}",
       "invalid args `channel` for command `listen_for_audio_data`: command listen_for_audio_data "
       "missing "
       "required key channel"},
      {"subscribe_missing", "subscribe_to_new_app_state", "{}",
       "invalid args `channel` for command `subscribe_to_new_app_state`: command "
       "subscribe_to_new_app_state "
       "missing required key channel"},
      {"subscribe_text", "subscribe_to_new_app_state", R"({ channel: "__CHANNEL__:x" })",
       platform::invalid_args_text(
           "channel", "subscribe_to_new_app_state",
           R"(invalid channel value `"__CHANNEL__:x"`, expected a string in the `__CHANNEL__:ID` format)")},
      {"other_case", "Check_online", "{}", "Command Check_online not found"},
      {"trailing_blank", "event ", "{}", "Command event  not found"},
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.tag);
    run_script("settings", call(row.tag, row.command, row.args));
    EXPECT_EQ(wait_for_tag("settings", row.tag), (json{{"tag", row.tag}, {"err", row.error}}));
  }
}

// A page's event of 15 MB in 700,000 keys: read, posted and freed while the interface keeps
// turning. The bound is generous: WebKit's own decoding of so large a message, on the main
// loop before the shell sees it, takes a third of a second or more on a loaded machine. What
// it catches is the event's reading, copying or freeing on the main loop, which took 1.6 to
// 2.5 s beside it there.
TEST_F(IpcCommands, AnEventOfManyKeysLeavesTheInterfaceTurning) {
  open_fresh("settings", events::OpenSettings{});
  post_and_wait(events::ActionChangeOpenSettingsOnStart{true});
  run_script("settings", R"(
    window.many = { event: { name: "ActionChangeOpenSettingsOnStart", payload: false }, keys: {} };
    for (let i = 0; i < 700000; i++) window.many.keys["key" + String(i).padStart(10, "0")] = i;
    report({ tag: "built", size: JSON.stringify(window.many).length });)");
  const json built = wait_for_tag("settings", "built");
  ASSERT_GT(built.value("size", 0), 15'000'000) << built;
  reset_longest_turn();
  run_script("settings", R"(call("many", "event", window.many); window.many = undefined;)");
  EXPECT_EQ(wait_for_tag("settings", "many"), (json{{"tag", "many"}, {"ok", nullptr}}));
  EXPECT_EQ(delivered(), Strings{"ActionChangeOpenSettingsOnStart"});
  EXPECT_FALSE(get_state().settings_window_context.open_settings_on_start);
  pump_for(std::chrono::milliseconds(500));
  std::cout << "[ stall    ] the main loop's longest turn took " << longest_turn().count() / 1000.0
            << " ms\n";
  EXPECT_LT(longest_turn(), std::chrono::milliseconds(1000));
}

TEST_F(IpcCommands, BadEventIsRefusedWithTheExactTextAndNothingIsPosted) {
  open_fresh("settings", events::OpenSettings{});
  delivered();
  const std::string prefix = "invalid args `event` for command `event`: ";
  struct Row {
    const char* tag;
    const char* args;
    std::string error;
  };
  const Row rows[] = {
      {"missing", "{}", prefix + "command event missing required key event"},
      {"bytes", "new Uint8Array([1, 2])",
       prefix +
           "command event expected a value for key event but the IPC call used a bytes payload"},
      {"wrong_payload", R"({ event: { name: "ActionChangeOpenSettingsOnStart", payload: "yes" } })",
       prefix + "invalid type: string, expected a boolean at payload"},
      {"no_payload", R"({ event: { name: "ActionChangeOpenSettingsOnStart" } })",
       prefix + "missing field `payload` at the top"},
      {"unknown", R"({ event: { name: "NoSuchEvent", payload: null } })",
       event_from_command_args(json{{"event", {{"name", "NoSuchEvent"}, {"payload", nullptr}}}})
           .error()},
      {"other_case", R"({ event: { name: "opensettings" } })",
       event_from_command_args(json{{"event", {{"name", "opensettings"}}}}).error()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    run_script("settings", call(row.tag, "event", row.args));
    json answer = wait_for_tag("settings", row.tag);
    EXPECT_EQ(answer, (json{{"tag", row.tag}, {"err", row.error}}));
  }
  EXPECT_TRUE(event_from_command_args(json{{"event", {{"name", "NoSuchEvent"}}}})
                  .error()
                  .starts_with(prefix + "unknown variant, expected one of `ActionCenterWindow`"));
  EXPECT_EQ(delivered(), Strings{}) << "a refused call posted an event";
}

struct OnlineRow {
  const char* name;
  std::string address;
  std::function<std::string(std::optional<LocalPort>&)> port;
  bool online;
};

TEST_F(IpcCommands, CheckOnlineConnectsToTheConfiguredAddress) {
  open_fresh("settings", events::OpenSettings{});
  HttpServer http;
  http.start();
  const OnlineRow rows[] = {
      {"listening", "127.0.0.1", [&](auto&) { return std::to_string(http.port()); }, true},
      {"refused", "127.0.0.1",
       [](std::optional<LocalPort>& local) {
         local.emplace(-1);  // bound, never listening
         return std::to_string(local->port());
       },
       false},
      {"no_answer_within_the_time_out", "127.0.0.1",
       [](std::optional<LocalPort>& local) {
         local.emplace(0);
         local->fill_queue();
         return std::to_string(local->port());
       },
       false},
      {"not_an_address", "no.such.host", [&](auto&) { return std::to_string(http.port()); }, false},
  };
  for (const OnlineRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<LocalPort> local;
    ScopedEnv address("DRAVIK_CHECK_ONLINE_ADDRESS", row.address);
    ScopedEnv port("DRAVIK_CHECK_ONLINE_PORT", row.port(local));
    run_script("settings", call(row.name, "check_online"));
    EXPECT_EQ(wait_for_tag("settings", row.name), (json{{"tag", row.name}, {"ok", row.online}}));
  }
}

TEST_F(IpcCommands, NoInputDeviceIsAnEmptyList) {
  open_fresh("settings", events::OpenSettings{});
  // The microphone is the daemon's one source that is not a monitor.
  CommandResult modules = PulseServer::shared().pactl({"list", "short", "modules"});
  std::optional<int> remap;
  std::istringstream lines(modules.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("module-remap-source") != std::string::npos) remap = std::stoi(line);
  }
  ASSERT_TRUE(remap.has_value()) << modules.out << modules.err;
  PulseServer::shared().unload_module(*remap);
  // The device list follows the server's notifications, a moment after pactl returns.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto names = audio::list_input_device_names(); names && !names->empty();
       names = audio::list_input_device_names()) {
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run_script("settings", call("devices", "get_audio_devices"));
  json answer = wait_for_tag("settings", "devices");
  ASSERT_TRUE(PulseServer::shared().load_module(
      "module-remap-source",
      "master=micsink.monitor source_name=mic source_properties=device.description=Microphone"));
  PulseServer::shared().set_default_source("mic");
  EXPECT_EQ(answer, (json{{"tag", "devices"}, {"ok", json::array()}}));
}

TEST_F(IpcCommands, DeviceListingErrorIsTheRejection) {
  open_fresh("settings", events::OpenSettings{});
  ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/pulse/native");
  platform::disconnect_sound_server();  // the app's connection would outlive the address
  Result<std::vector<std::string>> names = audio::list_input_device_names();
  ASSERT_FALSE(names.ok());
  run_script("settings", call("devices", "get_audio_devices"));
  EXPECT_EQ(wait_for_tag("settings", "devices"),
            (json{{"tag", "devices"}, {"err", "Device enumeration error: " + names.error()}}));
}

bool holds_state(const json& report, const json& expected) {
  return report.is_object() && report["state"] == expected;
}

TEST_F(IpcCommands, SubscriptionsGetTheFullStateThenEveryPatchInOrder) {
  open_fresh("settings", events::OpenSettings{});
  open_fresh("recorder", events::ActionOpenRecordingWindow{});
  update_state([](AppStateContext& s) {
    s.permissions_context = {};
    s.errors.clear();
    s.preferred_languages = {Language::English};
  });
  const json before = current_state_json();

  // The settings page subscribes twice (the second replaces the first), the recorder once.
  run_script("settings", "subscribe(\"first\");");
  ASSERT_EQ(wait_for_tag("settings", "first"), (json{{"tag", "first"}, {"ok", nullptr}}));
  // A change made right after the subscription is not in its FullState.
  update_state([](AppStateContext& s) { s.preferred_languages.push_back(Language::German); });
  run_script("settings", "subscribe(\"second\");");
  run_script("recorder", "subscribe(\"only\");");
  ASSERT_EQ(wait_for_tag("settings", "second"), (json{{"tag", "second"}, {"ok", nullptr}}));
  ASSERT_EQ(wait_for_tag("recorder", "only"), (json{{"tag", "only"}, {"ok", nullptr}}));

  // Changes of every kind: from a page through `event`, and from the back end.
  run_script("recorder",
             call("grant", "event", R"({ event: { name: "ActionCheckMicrophonePermission" } })"));
  ASSERT_EQ(wait_for_tag("recorder", "grant"), (json{{"tag", "grant"}, {"ok", nullptr}}));
  // The page's event is only posted by then: the state below is taken once it has taken effect.
  ASSERT_TRUE(
      pump_until([] { return current_state_json()["permissions_context"]["microphone"] == true; }));
  update_state([](AppStateContext& s) {
    s.errors.push_back(new_app_error("first error"));
    s.errors.push_back(new_app_error("second error"));
    s.preferred_languages = {Language::French, Language::English, Language::German,
                             Language::German};
  });
  update_state([](AppStateContext& s) {
    s.errors.erase(s.errors.begin());
    s.input_device = "Built-in \"mic\" / ~0";
    s.active_persona.reset();
  });

  const json now = current_state_json();
  ASSERT_NE(now, before);
  for (const auto& [label, tag] : {std::pair{"settings", "second"}, {"recorder", "only"}}) {
    SCOPED_TRACE(tag);
    const std::string state_tag = std::string(tag) + "-state";
    EXPECT_TRUE(pump_until([&] { return holds_state(latest(label, state_tag), now); }))
        << "the page's state did not become the back end's: "
        << latest(label, state_tag).dump().substr(0, 400);
    json first = wait_for_tag(label, state_tag);
    EXPECT_EQ(first["kinds"], json::array({"FullState"}));
    json kinds = latest(label, state_tag)["kinds"];
    ASSERT_GE(kinds.size(), 4u) << kinds;
    for (std::size_t i = 1; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], "Patch");
  }
  EXPECT_FALSE(holds_state(latest("settings", "first-state"), now))
      << "the replaced subscription still follows";
  // The first subscription's FullState came before the change, the second's after it.
  json first_full = wait_for_tag("settings", "first-state")["state"];
  json second_full = wait_for_tag("settings", "second-state")["state"];
  EXPECT_EQ(first_full["preferred_languages"], json::array({"en"}));
  EXPECT_EQ(second_full["preferred_languages"], json::array({"en", "de"}));
  EXPECT_EQ(first_full["permissions_context"]["microphone"], false);
}

TEST_F(IpcCommands, AudioBlocksReachEveryListeningPageWithoutWaitingForTheMainLoop) {
  open_fresh("settings", events::OpenSettings{});
  open_fresh("onboarding", events::OpenOnboarding{});
  run_script("settings", "listen(\"mic\");");
  run_script("onboarding", "listen(\"mic\");");
  ASSERT_EQ(wait_for_tag("settings", "mic"), (json{{"tag", "mic"}, {"ok", nullptr}}));
  ASSERT_EQ(wait_for_tag("onboarding", "mic"), (json{{"tag", "mic"}, {"ok", nullptr}}));

  // A capture thread: it must be done before the main loop runs again. The pages get each
  // block's very samples, as an array of numbers: the extremes, a silent block and a whole
  // 10 ms block of 44.1 kHz.
  std::vector<std::int16_t> whole(441);
  for (std::size_t i = 0; i < whole.size(); ++i)
    whole[i] = static_cast<std::int16_t>(static_cast<int>(i * 7919 % 65536) - 32768);
  const std::vector<std::vector<std::int16_t>> sent = {
      {1, -2, 32767, -32768, 0, 255, -256}, {}, whole};
  std::vector<Status> results;
  std::thread capture([&] {
    for (const auto& block : sent) results.push_back(notify_audio_listeners(block));
  });
  capture.join();
  for (const Status& result : results) EXPECT_TRUE(result.ok()) << result.error();

  json blocks = json::array();
  for (const auto& block : sent) blocks.push_back(block);
  for (const char* label : {"settings", "onboarding"}) {
    EXPECT_TRUE(pump_until([&] { return latest(label, "mic-audio")["blocks"] == blocks; }))
        << label << ": " << latest(label, "mic-audio");
  }

  // A page that is gone drops its blocks; the others still receive theirs.
  post_and_wait(events::CloseOnboarding{});
  ASSERT_TRUE(pump_until([&] { return !shell().window_exists("onboarding"); }));
  Status third = notify_audio_listeners({7});
  EXPECT_TRUE(third.ok()) << third.error();
  EXPECT_TRUE(pump_until([&] { return latest("settings", "mic-audio")["blocks"].size() == 4; }));
  EXPECT_EQ(latest("settings", "mic-audio")["blocks"][3], json::array({7}));
}

// Blocks come about every 10 ms, more often than a page draws them: they reach the
// page a few at a time in one script, at most one script per batch interval, in order.
TEST_F(IpcCommands, AudioBlocksReachThePageInBatches) {
  open_fresh("settings", events::OpenSettings{});
  run_script("settings", "listen(\"mic\");");
  ASSERT_EQ(wait_for_tag("settings", "mic"), (json{{"tag", "mic"}, {"ok", nullptr}}));

  json sent = json::array();
  auto expect_arrived = [&](const char* what, int most_scripts) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(pump_until([&] { return latest("settings", "mic-audio")["blocks"] == sent; }))
        << latest("settings", "mic-audio");
    EXPECT_LE(latest("settings", "mic-audio")["scripts"].get<int>(), most_scripts);
  };

  // A burst from a capture thread before the main loop runs again: one script.
  std::thread burst([&] {
    for (std::int16_t i = 0; i < 20; ++i) (void)notify_audio_listeners({i});
  });
  burst.join();
  for (std::int16_t i = 0; i < 20; ++i) sent.push_back(json::array({i}));
  expect_arrived("a burst", 1);

  // A stream of a block per 10 ms while the main loop runs.
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> streamed = false;
  std::thread stream([&] {
    for (std::int16_t i = 20; i < 50; ++i) {
      (void)notify_audio_listeners({i});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    streamed = true;
  });
  for (std::int16_t i = 20; i < 50; ++i) sent.push_back(json::array({i}));
  pump_until([&] { return streamed.load(); });
  stream.join();
  const auto spell = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  expect_arrived("a stream",
                 1 + 1 + static_cast<int>(spell / platform::IpcPage::batch_interval) + 1);
}

std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// A page whose copy of the state broke subscribes again: its earlier subscription, with the
// thread that forwards it, ends, however often that happens, and the last one follows.
TEST_F(IpcCommands, APageThatSubscribesAgainHoldsOneSubscription) {
  open_fresh("settings", events::OpenSettings{});
  run_script("settings", "subscribe(\"s0\");");
  ASSERT_EQ(wait_for_tag("settings", "s0"), (json{{"tag", "s0"}, {"ok", nullptr}}));
  const std::size_t subscriptions = state_subscription_count();
  const std::size_t threads = thread_count();
  for (int again = 1; again <= 6; ++again) {
    const std::string tag = "s" + std::to_string(again);
    run_script("settings", "subscribe(\"" + tag + "\");");
    ASSERT_EQ(wait_for_tag("settings", tag), (json{{"tag", tag}, {"ok", nullptr}}));
    update_state([&](AppStateContext& s) { s.input_device = tag; });
    EXPECT_TRUE(pump_until([&] { return state_subscription_count() == subscriptions; }))
        << state_subscription_count() << " subscriptions after " << tag;
  }
  EXPECT_TRUE(pump_until([&] { return thread_count() <= threads; }))
      << thread_count() << " threads, " << threads << " before";
  const json now = current_state_json();
  EXPECT_TRUE(pump_until([&] { return holds_state(latest("settings", "s6-state"), now); }));
}

// Each reload and each closed window leaves behind a page that subscribed and
// listened: its subscription and its audio listener go with it, and the page
// that replaced it still gets every change and every block.
TEST_F(IpcCommands, PagesThatAreGoneLeaveNoSubscriptionOrAudioListener) {
  open_fresh("settings", events::OpenSettings{});
  run_script("settings", "subscribe(\"state\"); listen(\"mic\");");
  ASSERT_EQ(wait_for_tag("settings", "state"), (json{{"tag", "state"}, {"ok", nullptr}}));
  ASSERT_EQ(wait_for_tag("settings", "mic"), (json{{"tag", "mic"}, {"ok", nullptr}}));
  const std::size_t subscriptions = state_subscription_count();
  const std::size_t listeners = audio_listener_count();

  for (int reload = 0; reload < 8; ++reload) {
    SCOPED_TRACE(reload);
    open_fresh("settings", events::OpenSettings{});
    run_script("settings", "subscribe(\"state\"); listen(\"mic\");");
    ASSERT_EQ(wait_for_tag("settings", "state"), (json{{"tag", "state"}, {"ok", nullptr}}));
    ASSERT_EQ(wait_for_tag("settings", "mic"), (json{{"tag", "mic"}, {"ok", nullptr}}));
    EXPECT_EQ(state_subscription_count(), subscriptions);
    EXPECT_EQ(audio_listener_count(), listeners);
  }

  open_fresh("onboarding", events::OpenOnboarding{});
  run_script("onboarding", "subscribe(\"state\"); listen(\"mic\");");
  ASSERT_EQ(wait_for_tag("onboarding", "state"), (json{{"tag", "state"}, {"ok", nullptr}}));
  ASSERT_EQ(wait_for_tag("onboarding", "mic"), (json{{"tag", "mic"}, {"ok", nullptr}}));
  EXPECT_EQ(state_subscription_count(), subscriptions + 1);
  post_and_wait(events::CloseOnboarding{});
  ASSERT_TRUE(pump_until([&] { return !shell().window_exists("onboarding"); }));
  EXPECT_EQ(state_subscription_count(), subscriptions);
  EXPECT_EQ(audio_listener_count(), listeners);

  update_state([](AppStateContext& s) { s.input_device = "after the reloads"; });
  const json now = current_state_json();
  EXPECT_TRUE(pump_until([&] { return holds_state(latest("settings", "state-state"), now); }))
      << latest("settings", "state-state").dump().substr(0, 400);
  ASSERT_TRUE(notify_audio_listeners({5, -5}));
  EXPECT_TRUE(pump_until([&] {
    return latest("settings", "mic-audio")["blocks"] == json::array({json::array({5, -5})});
  })) << latest("settings", "mic-audio");
}

}  // namespace
}  // namespace dravik::testing
