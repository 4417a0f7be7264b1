// The recorder window and the settings window's tool-server page in the real `dravik`, as a
// user sees them under Xvfb: a dictation held in each of its states by a fake service whose
// answers wait for the test, and an MCP server added, used and switched off through the page.
//
// DRAVIK_RECORDER_SHOTS=<folder> keeps the recorder's screenshots there,
// DRAVIK_TOOLS_SHOTS=<folder> the tool page's.

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "app/window_driver.h"
#include "support/focused_x_client.h"
#include "support/http_server.h"
#include "support/output_world.h"
#include "support/pulse_server.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = std::chrono::seconds(60);

std::string without_done(std::string stream) {
  return stream.substr(0, stream.rfind("data: [DONE]"));
}

// The service API's transcription and chat-completion endpoints on 127.0.0.1. An answer can
// be held at a gate: the transcription until `open(Gate::Transcription)`, a chat stream after
// its first part until `open(Gate::Answer)`.
class GatedService {
 public:
  enum class Gate { Transcription, Answer };
  struct Answer {
    std::string before;
    std::string after;  // sent once Gate::Answer is open; empty: no gate
  };
  using Chat = std::function<Answer(const nlohmann::json& body)>;

  GatedService(std::string transcript, Chat chat) : chat_(std::move(chat)) {
    http_.server().Post(
        "/api/v1/audio/transcriptions",
        [this, transcript](const httplib::Request&, httplib::Response& response) {
          note("transcription", {});
          wait_open(Gate::Transcription);
          response.set_content(nlohmann::json{{"text", transcript}}.dump(), "application/json");
        });
    http_.server().Post("/api/v1/chat/completions", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
      nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
      note("chat", body);
      Answer answer = chat_(body);
      if (answer.after.empty()) {
        response.set_content(answer.before, "text/event-stream");
        return;
      }
      response.set_chunked_content_provider(
          "text/event-stream", [this, answer](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(answer.before.data(), answer.before.size());
            wait_open(Gate::Answer);
            sink.write(answer.after.data(), answer.after.size());
            sink.done();
            return true;
          });
    });
    http_.start();
  }
  ~GatedService() {
    open(Gate::Transcription);
    open(Gate::Answer);
  }

  std::string base_url() const { return http_.base_url(); }

  void open(Gate gate) {
    {
      std::lock_guard lock(mutex_);
      (gate == Gate::Transcription ? transcription_open_ : answer_open_) = true;
    }
    changed_.notify_all();
  }

  // The bodies of the requests of `kind` ("transcription", "chat"), once there are `count`.
  std::vector<nlohmann::json> wait_for(const std::string& kind, std::size_t count,
                                       std::chrono::milliseconds timeout = kDeadline) {
    std::unique_lock lock(mutex_);
    auto matching = [&] {
      std::vector<nlohmann::json> out;
      for (const auto& [k, body] : requests_) {
        if (k == kind) out.push_back(body);
      }
      return out;
    };
    changed_.wait_for(lock, timeout, [&] { return matching().size() >= count; });
    return matching();
  }

 private:
  void note(const std::string& kind, nlohmann::json body) {
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(kind, std::move(body));
    }
    changed_.notify_all();
  }
  void wait_open(Gate gate) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] {
      return gate == Gate::Transcription ? transcription_open_ : answer_open_;
    });
  }

  Chat chat_;
  HttpServer http_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> requests_;
  bool transcription_open_ = false;
  bool answer_open_ = false;
};

bool is_persona_round(const nlohmann::json& body) {
  return body.dump().find("Turn the dictation into a letter.") != std::string::npos;
}

nlohmann::json stored_state(const fs::path& file) {
  nlohmann::json stored = nlohmann::json::parse(read_file(file), nullptr, false);
  return stored.is_object() && stored.contains("app_state") ? stored["app_state"]
                                                            : nlohmann::json::object();
}

class WindowPagesTest : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    if (!require_tool("xdotool", "xdotool") || !require_tool("ffmpeg", "ffmpeg") ||
        !require_tool("espeak-ng", "espeak-ng")) {
      GTEST_SKIP();
    }
    const CommandResult spoken = run_command(
        {"espeak-ng", "-w", (root() / "speech.wav").string(), "Dravik hears you, this is a test."});
    ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
  }

  void start(GatedService& service, const std::optional<Persona>& persona) {
    set_env("DRAVIK_SERVICE_API_URL", service.base_url() + "/api");
    write_dictation_state(data_dir(), persona, "use_openai");
    // The expanded recorder, with the conversation, rather than the compact bar.
    nlohmann::json store = nlohmann::json::parse(read_file(data_dir() / "app_state.json"));
    store["app_state"]["recording_window_context"]["minimized"] = false;
    if (persona)
      store["app_state"]["personas_context"]["personas"].push_back(
          store["app_state"]["active_persona"]);
    std::ofstream(data_dir() / "app_state.json") << store.dump();
    app_.emplace(start_app());
    ASSERT_TRUE(app_->started()) << app_->error();
    ASSERT_TRUE(wait_for_log("Setup finished", kDeadline)) << read_file(root() / "app.out");
  }

  struct ShownWindow {
    std::string id;
    Geometry geometry;
  };
  // A second launch shows the running app's settings window; the window once the dark page is
  // drawn (its main area dark), or nothing after a failure said why.
  std::optional<ShownWindow> open_drawn_settings() {
    BackgroundProcess second = start_app("second.out");
    EXPECT_TRUE(second.wait_for_exit(kDeadline)) << read_file(root() / "second.out");
    std::optional<std::string> id = find_window("^Settings$", kDeadline);
    if (!id) {
      ADD_FAILURE() << "the second launch showed no settings window\n" << read_file(log_file());
      return std::nullopt;
    }
    Geometry settings = window_geometry(*id);
    if (!wait_until(
            [&] {
              auto rgb = grab(settings).pixel(600, 70);
              return rgb[0] + rgb[1] + rgb[2] < 3 * 80;
            },
            kDeadline)) {
      ADD_FAILURE() << "the settings page was never drawn";
      return std::nullopt;
    }
    return ShownWindow{*id, settings};
  }

  void stop() {
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
    EXPECT_TRUE(app_->wait_for_exit(std::chrono::seconds(20))) << read_file(root() / "app.out");
  }

  // Holds the recording shortcut while the speech plays into the microphone: `before_speech`
  // runs once the recording has started, `while_speaking` while the speech plays.
  void dictate(const std::function<void()>& before_speech,
               const std::function<void()>& while_speaking) {
    xdotool({"keydown", "ctrl+space"});
    std::optional<fs::path> file;
    ASSERT_TRUE(wait_until(
        [&] { return (file = recording_file(cache_dir() / "audio")).has_value(); }, kDeadline))
        << "no recording started; log:\n"
        << read_file(log_file());
    before_speech();
    std::thread speech([&] { EXPECT_TRUE(play_file("micsink", root() / "speech.wav")); });
    while_speaking();
    speech.join();
    EXPECT_TRUE(wait_until([&] { return size_of(*file) > 16000 * 4; }, kDeadline))
        << "the recording stays at " << size_of(*file) << " bytes";
    xdotool({"keyup", "ctrl+space"});
  }

  std::optional<BackgroundProcess> app_;
};

// The recorder's areas in its 500x400 window: the message area under the 36-pixel header and
// the 89-pixel footer with the level meter (while listening) or the text box.
constexpr int kMessages[] = {10, 40, 490, 305};
constexpr int kFooter[] = {10, 315, 490, 392};
constexpr int kMeter[] = {10, 352, 440, 392};

int messages_change(const Pixels& a, const Pixels& b) {
  return a.differing(b, kMessages[0], kMessages[1], kMessages[2], kMessages[3]);
}
int meter_change(const Pixels& a, const Pixels& b) {
  return a.differing(b, kMeter[0], kMeter[1], kMeter[2], kMeter[3]);
}
int footer_change(const Pixels& a, const Pixels& b) {
  return a.differing(b, kFooter[0], kFooter[1], kFooter[2], kFooter[3]);
}

TEST_F(WindowPagesTest, TheRecorderShowsEachStateOfADictationWithAStreamedAnswer) {
  GatedService service("Dravik hears you, this is a test.", [](const nlohmann::json& body) {
    if (!is_persona_round(body)) return GatedService::Answer{sse_text_answer({"A letter"}), ""};
    return GatedService::Answer{without_done(sse_text_answer({"Dear reader,", " this is"})),
                                sse_text_answer({" a streamed letter."})};
  });
  FocusedXClient editor;
  ASSERT_TRUE(editor.ready());
  start(service, writer_persona());
  const fs::path shots = root();
  auto shot = [&](const Geometry& at, const std::string& name) {
    return grab(at, shots / name, "DRAVIK_RECORDER_SHOTS");
  };

  // Idle: the recorder stays hidden until a dictation starts.
  EXPECT_FALSE(window_visible("^Dravik$")) << "the recorder opened by itself";

  // Listening: the window opens with the level meter, still while the microphone hears
  // silence, moving once the speech plays.
  Geometry recorder;
  Pixels listening, speaking;
  dictate(
      [&] {
        std::optional<std::string> id = find_window("^Dravik$", kDeadline);
        ASSERT_TRUE(id) << "the recorder did not open for the recording";
        recorder = window_geometry(*id);
        EXPECT_EQ(recorder.width, 500);
        EXPECT_EQ(recorder.height, 400);
        // The dark page has been drawn once its header is dark.
        auto drawn = [&](const Pixels& p) {
          auto rgb = p.pixel(250, 30);
          return rgb[0] + rgb[1] + rgb[2] < 3 * 80;
        };
        EXPECT_TRUE(wait_until([&] { return drawn(listening = grab(recorder)); }, kDeadline))
            << "the recorder's page was never drawn";
        listening = shot(recorder, "recorder-1-listening.png");
      },
      [&] {
        EXPECT_TRUE(wait_until(
            [&] { return meter_change(speaking = grab(recorder), listening) > 20; }, 20s))
            << "the level meter does not move while the microphone hears speech";
        speaking = shot(recorder, "recorder-2-speaking.png");
      });

  // Transcribing: held while the service's transcription waits.
  ASSERT_EQ(service.wait_for("transcription", 1).size(), 1u) << read_file(log_file());
  Pixels transcribing;
  EXPECT_TRUE(
      wait_until([&] { return footer_change(transcribing = grab(recorder), speaking) > 200; }, 20s))
      << "the footer still shows the meter while transcribing";
  transcribing = shot(recorder, "recorder-3-transcribing.png");

  // Transforming: the first part of the answer streams in and waits for the rest.
  service.open(GatedService::Gate::Transcription);
  ASSERT_GE(service.wait_for("chat", 1).size(), 1u) << read_file(log_file());
  Pixels transforming;
  EXPECT_TRUE(wait_until(
      [&] { return messages_change(transforming = grab(recorder), transcribing) > 200; }, 20s))
      << "no streamed text appeared in the conversation";
  transforming = shot(recorder, "recorder-4-transforming.png");

  // Idle again: the whole answer stands in the conversation and is pasted.
  service.open(GatedService::Gate::Answer);
  EXPECT_EQ(editor.wait_for_pastes(1, kDeadline),
            std::vector<std::string>{"Dear reader, this is a streamed letter."});
  Pixels done;
  EXPECT_TRUE(
      wait_until([&] { return messages_change(done = grab(recorder), transforming) > 100; }, 20s))
      << "the rest of the answer did not appear";
  done = shot(recorder, "recorder-5-idle-answer.png");
  EXPECT_TRUE(window_visible("^Dravik$"));
  const std::array<int, 3> background = done.pixel(250, 60);
  EXPECT_GT(done.unlike(background, 40, kMessages[0], kMessages[1], kMessages[2], kMessages[3]),
            500)
      << "the message area is blank";
  stop();
}

std::size_t escapes_seen(FocusedXClient& editor) {
  const std::vector<std::string> keys = editor.key_presses();
  return static_cast<std::size_t>(std::count(keys.begin(), keys.end(), "Escape"));
}

// Escape belongs to the program in front (vim, a dialog, a find bar): Dravik takes it only to
// stop a dictation under way in its recorder, and gives it back at once. A recorder that Escape
// hid comes back with Ctrl+M, and a press while the last dictation is still being worked on
// says so in the recorder instead of being lost.
TEST_F(WindowPagesTest, EscapeIsTakenOnlyToStopADictationAndTheRecorderComesBack) {
  GatedService service("Dravik hears you, this is a test.", [](const nlohmann::json&) {
    return GatedService::Answer{sse_text_answer({"A title"}), ""};
  });
  FocusedXClient editor;
  ASSERT_TRUE(editor.ready());
  start(service, std::nullopt);

  // Idle: the key goes to the program in front.
  xdotool({"key", "Escape"});
  EXPECT_TRUE(wait_until([&] { return escapes_seen(editor) == 1; }, 10s))
      << "Escape did not reach the focused program while Dravik idles";

  // A tapped dictation: Escape stops it, the recorder goes, nothing is transcribed, and the
  // focused program does not see that Escape.
  xdotool({"key", "ctrl+space"});
  ASSERT_TRUE(
      wait_until([&] { return recording_file(cache_dir() / "audio").has_value(); }, kDeadline))
      << read_file(log_file());
  ASSERT_TRUE(find_window("^Dravik$", kDeadline)) << "the recorder did not open";
  xdotool({"key", "Escape"});
  EXPECT_TRUE(wait_until([&] { return !window_visible("^Dravik$"); }, 10s))
      << "Escape did not close the recorder";
  EXPECT_TRUE(service.wait_for("transcription", 1, 2s).empty()) << "the dictation went on";
  EXPECT_EQ(escapes_seen(editor), 1u) << "the Escape that stopped the dictation leaked through";

  // Stopped: Escape is the program's again.
  xdotool({"key", "Escape"});
  EXPECT_TRUE(wait_until([&] { return escapes_seen(editor) == 2; }, 10s))
      << "Escape stayed taken after the dictation ended";

  // Ctrl+M brings the hidden recorder back, expanded.
  xdotool({"key", "ctrl+m"});
  std::optional<std::string> id = find_window("^Dravik$", 10s);
  ASSERT_TRUE(id) << "Ctrl+M did not bring the recorder back";
  Geometry recorder = window_geometry(*id);
  EXPECT_EQ(recorder.width, 500);
  EXPECT_EQ(recorder.height, 400);

  // A dictation held in transcription: a second press starts nothing, and says why.
  for (const auto& entry : fs::directory_iterator(cache_dir() / "audio")) fs::remove(entry.path());
  xdotool({"key", "ctrl+space"});
  ASSERT_TRUE(
      wait_until([&] { return recording_file(cache_dir() / "audio").has_value(); }, kDeadline));
  std::this_thread::sleep_for(1s);
  xdotool({"key", "ctrl+space"});
  ASSERT_EQ(service.wait_for("transcription", 1).size(), 1u) << read_file(log_file());
  std::this_thread::sleep_for(1s);
  xdotool({"key", "ctrl+space"});
  // The recorder shows it as a toast for 3 s, too short to be caught surely by grabs that take
  // seconds each on a loaded machine: the log says it was said, and the folder that no
  // recording started.
  EXPECT_TRUE(wait_for_log("started nothing: The last dictation is still being transcribed", 10s))
      << read_file(log_file());
  grab(recorder, root() / "recorder-busy-press.png", "DRAVIK_RECORDER_SHOTS");
  std::size_t recordings = 0;
  for (const auto& entry : fs::directory_iterator(cache_dir() / "audio")) {
    recordings += entry.path().filename().string().starts_with("recording_") ? 1 : 0;
  }
  EXPECT_EQ(recordings, 1u) << "the press started a second recording";

  // The dictation ends; Escape is the program's again.
  service.open(GatedService::Gate::Transcription);
  EXPECT_EQ(editor.wait_for_pastes(1, kDeadline),
            std::vector<std::string>{"Dravik hears you, this is a test."});
  xdotool({"key", "Escape"});
  EXPECT_TRUE(wait_until([&] { return escapes_seen(editor) == 3; }, 10s))
      << "Escape stayed taken after the dictation was pasted";
  stop();
}

// The echo tool of server-everything, as the model names it among the tools offered.
std::optional<std::string> echo_tool(const nlohmann::json& body) {
  for (const nlohmann::json& tool : body.value("tools", nlohmann::json::array())) {
    const std::string name = tool["function"].value("name", "");
    if (name == "echo" || name.ends_with("echo")) return name;
  }
  return std::nullopt;
}

bool has_tool_result(const nlohmann::json& body) {
  for (const nlohmann::json& message : body.value("messages", nlohmann::json::array())) {
    if (message.value("role", "") == "tool") return true;
  }
  return false;
}

TEST_F(WindowPagesTest, AToolServerAddedOnTheToolsPageRunsAnswersAToolCallAndStopsWhenSwitchedOff) {
  if (!require_tool("xclip", "xclip") || !require_tool("node", "nodejs")) return;
  // The persona's first round asks for the echo tool; the round with its result answers.
  GatedService service("What does the echo say?", [](const nlohmann::json& body) {
    if (is_persona_round(body) && has_tool_result(body)) {
      return GatedService::Answer{sse_text_answer({"The echo", " answered."}), ""};
    }
    if (std::optional<std::string> echo = echo_tool(body); is_persona_round(body) && echo) {
      return GatedService::Answer{
          sse_tool_call_answer({{"call_1", *echo, R"({"message":"hello pages"})"}}), ""};
    }
    return GatedService::Answer{sse_text_answer({"A title"}), ""};
  });
  service.open(GatedService::Gate::Transcription);
  start(service, writer_persona());
  const fs::path shots = root();
  const fs::path store = data_dir() / "app_state.json";
  auto shot = [&](const Geometry& at, const std::string& name) {
    return grab(at, shots / name, "DRAVIK_TOOLS_SHOTS");
  };
  auto servers = [&] { return stored_state(store)["mcp_context"]["server_configs"]; };

  std::optional<ShownWindow> opened = open_drawn_settings();
  ASSERT_TRUE(opened);
  const std::string id = opened->id;
  Geometry settings = opened->geometry;
  ASSERT_EQ(settings.width, 1000);
  ASSERT_EQ(settings.height, 670);

  // The page's places (in the window, as the page lays itself out in English): the sidebar's
  // Tools entry, the Add Tool button, the form's name and command inputs and its Save button,
  // and the first card's switch.
  const int tools_entry[] = {107, 348};
  const int add_button[] = {922, 34};
  const int name_input[] = {400, 283};
  const int command_input[] = {600, 455};
  const int save_button[] = {791, 626};
  const int first_switch[] = {888, 326};
  const int first_card[] = {224, 278, 976, 374};
  // A switch that is on is filled with the primary colour (teal), like the card's border.
  auto switched_on = [&](const Pixels& p) {
    int teal = 0;
    for (int y = first_switch[1] - 8; y < first_switch[1] + 8; ++y) {
      for (int x = first_switch[0] - 20; x < first_switch[0] + 22; ++x) {
        auto [r, g, b] = p.pixel(x, y);
        teal += r < 120 && g > 140 && b > 140 ? 1 : 0;
      }
    }
    return teal > 50;
  };

  Pixels home = grab(settings);
  click(settings, tools_entry[0], tools_entry[1]);
  ASSERT_TRUE(
      wait_until([&] { return grab(settings).differing(home, 220, 12, 700, 60) > 100; }, kDeadline))
      << "the Tools entry did not open the tools page";
  Pixels empty = grab(settings);
  click(settings, add_button[0], add_button[1]);
  ASSERT_TRUE(wait_until([&] { return grab(settings).differing(empty, 220, 100, 980, 400) > 1000; },
                         kDeadline))
      << "Add Tool did not open the form";

  // The form: the key follows the name; the command is the npm package's stdio server.
  const std::string command =
      "node " +
      (fs::path(DRAVIK_SOURCE_DIR) /
       "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js")
          .string() +
      " stdio";
  ASSERT_TRUE(type_into(settings, name_input[0], name_input[1], "Everything"));
  ASSERT_TRUE(type_into(settings, command_input[0], command_input[1], command));
  shot(settings, "tools-1-form.png");
  click(settings, save_button[0], save_button[1]);
  ASSERT_TRUE(wait_until([&] { return servers().size() == 1; }, kDeadline)) << servers().dump();
  nlohmann::json added = servers()[0];
  EXPECT_EQ(added["key"], "everything");
  EXPECT_EQ(added["name"], "Everything");
  EXPECT_EQ(
      added["kind"],
      nlohmann::json({{"Local", {{"command", command}, {"env_vars", nlohmann::json::object()}}}}));
  EXPECT_EQ(added["enabled"], false);
  EXPECT_EQ(added["state"], "Disabled");
  Pixels card;
  ASSERT_TRUE(wait_until(
      [&] {
        card = grab(settings);
        return card.differing(empty, first_card[0], first_card[1], first_card[2], first_card[3]) >
               1000;
      },
      kDeadline))
      << "the new server's card did not appear";
  card = shot(settings, "tools-2-added.png");
  EXPECT_FALSE(switched_on(card));

  // Switched on: Starting, then Enabled, with the server running under the app.
  // A click while the page still moves from the form to the list is lost, and is repeated:
  // a second one while the server starts meets a disabled switch.
  auto switch_until_logged = [&](const std::string& line) {
    return wait_until(
        [&] {
          click(settings, first_switch[0], first_switch[1]);
          point_at(settings, 600, 520);
          return wait_for_log(line, std::chrono::seconds(10)).has_value();
        },
        kDeadline);
  };
  EXPECT_TRUE(switch_until_logged("Tool everything state set to Starting"))
      << read_file(log_file());
  ASSERT_TRUE(wait_until(
      [&] {
        nlohmann::json s = servers();
        return s.size() == 1 && s[0]["state"] == "Enabled" && s[0]["enabled"] == true;
      },
      kDeadline))
      << servers().dump() << read_file(log_file());
  std::vector<pid_t> server_pids;
  // Looked for until found: on a loaded machine /proc may show the server's process before its
  // command line.
  (void)wait_until(
      [&] {
        server_pids.clear();
        for (const auto& [pid, line] : descendants(app_->pid())) {
          if (line.find("server-everything/dist/index.js") != std::string::npos)
            server_pids.push_back(pid);
        }
        return !server_pids.empty();
      },
      std::chrono::seconds(10));
  EXPECT_FALSE(server_pids.empty()) << "no server-everything process under the app";
  // The page shows the switch on.
  EXPECT_TRUE(wait_until([&] { return switched_on(grab(settings)); }, kDeadline))
      << "the card does not show the server switched on";
  shot(settings, "tools-3-running.png");

  // A dictation through the persona: the model asks for the echo tool, the server answers,
  // and the follow-up answer is pasted.
  {
    FocusedXClient editor;
    ASSERT_TRUE(editor.ready());
    dictate([] {}, [] {});
    EXPECT_EQ(editor.wait_for_pastes(1, kDeadline), std::vector<std::string>{"The echo answered."})
        << read_file(log_file());
  }
  std::vector<nlohmann::json> rounds;
  for (const nlohmann::json& body : service.wait_for("chat", 2)) {
    if (is_persona_round(body)) rounds.push_back(body);
  }
  ASSERT_GE(rounds.size(), 2u);
  EXPECT_TRUE(echo_tool(rounds[0])) << "the echo tool was not offered: " << rounds[0].dump();
  std::string tool_result;
  for (const nlohmann::json& message : rounds[1]["messages"]) {
    if (message.value("role", "") == "tool") tool_result = message.dump();
  }
  EXPECT_NE(tool_result.find("hello pages"), std::string::npos) << rounds[1].dump();

  // Switched off through the page: Disabled, and no process of the server is left. The
  // recorder opened for the dictation may lie over the settings window: it goes back on top,
  // where it stepped aside from the recorder.
  xdotool({"windowraise", id});
  settings = window_geometry(id);
  EXPECT_TRUE(switch_until_logged("Started thread for disable operation: everything"))
      << read_file(log_file());
  ASSERT_TRUE(wait_until(
      [&] {
        nlohmann::json s = servers();
        return s.size() == 1 && s[0]["state"] == "Disabled" && s[0]["enabled"] == false;
      },
      kDeadline))
      << servers().dump() << read_file(log_file());
  EXPECT_TRUE(all_gone(server_pids, kDeadline)) << "the server's processes outlived its switch";
  for (const auto& [pid, line] : descendants(app_->pid())) {
    EXPECT_EQ(line.find("server-everything"), std::string::npos) << pid << " " << line;
  }
  EXPECT_TRUE(wait_until([&] { return !switched_on(grab(settings)); }, kDeadline))
      << "the card still shows the server switched on";
  shot(settings, "tools-4-disabled.png");
  stop();
}

// Typed as fast as a password manager types (a few milliseconds a key), each text lands in the
// field it was typed into, whole, though the page handles keys more slowly than they come: a
// click into the next field, or on Save, waits for the keys typed before it.
TEST_F(WindowPagesTest, TheAddToolFormKeepsEveryKeyInItsFieldWhenTypedFast) {
  if (!require_tool("xclip", "xclip")) return;
  GatedService service("unused", [](const nlohmann::json&) { return GatedService::Answer{}; });
  ASSERT_NO_FATAL_FAILURE(start(service, std::nullopt));
  const fs::path store = data_dir() / "app_state.json";
  auto servers = [&] { return stored_state(store)["mcp_context"]["server_configs"]; };

  std::optional<ShownWindow> opened = open_drawn_settings();
  ASSERT_TRUE(opened);
  const Geometry settings = opened->geometry;

  // The places in the window, as the page lays itself out in English.
  const int tools_entry[] = {107, 348};
  const int add_button[] = {922, 34};
  const int name_input[] = {400, 283};
  const int key_input[] = {790, 283};
  const int command_input[] = {600, 455};
  const int save_button[] = {791, 626};
  Pixels home = grab(settings);
  click(settings, tools_entry[0], tools_entry[1]);
  ASSERT_TRUE(
      wait_until([&] { return grab(settings).differing(home, 220, 12, 700, 60) > 100; }, kDeadline))
      << "the Tools entry did not open the tools page";

  // The page has come to rest when two looks a moment apart see the same.
  auto settled = [&] {
    return wait_until(
        [&] {
          Pixels first = grab(settings);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return grab(settings).differing(first, 220, 12, 980, 660) < 20;
        },
        kDeadline);
  };
  auto fields = [](const nlohmann::json& name, const nlohmann::json& key,
                   const nlohmann::json& command) {
    return "name " + name.dump() + ", key " + key.dump() + ", command " + command.dump();
  };
  // What each field holds, read back by selecting it and copying it.
  auto form_fields = [&](const Geometry& at) {
    auto held = [&](const int place[2]) {
      run_command({"sh", "-c", "printf '' | xclip -selection clipboard"});
      click(at, place[0], place[1]);
      xdotool({"key", "ctrl+a", "ctrl+c"});
      return run_command({"xclip", "-o", "-selection", "clipboard"}).out;
    };
    return fields(held(name_input), held(key_input), held(command_input));
  };
  // A loaded machine can hold a key down between xdotool's press and release for longer than
  // the server waits before it repeats the key: its repeats would be typed as the person's own.
  const KeyRepeatOff repeat_off;
  auto type_fast = [](int delay_ms, const std::string& text) {
    CommandResult typed =
        run_command({"xdotool", "type", "--delay", std::to_string(delay_ms), text});
    EXPECT_EQ(typed.exit_code, 0) << typed.err;
  };
  for (int delay_ms : {5, 10, 15}) {
    SCOPED_TRACE("a key every " + std::to_string(delay_ms) + " ms");
    const std::string n = std::to_string(delay_ms);
    const std::string command = "node /srv/tools/files-server.js --root /tmp/shared-" + n;
    ASSERT_TRUE(settled()) << "the tools page never came to rest";
    Pixels list = grab(settings);
    click(settings, add_button[0], add_button[1]);
    ASSERT_TRUE(wait_until(
        [&] { return grab(settings).differing(list, 220, 100, 980, 400) > 1000; }, kDeadline))
        << "Add Tool did not open the form";
    ASSERT_TRUE(settled()) << "the form never came to rest";
    const std::size_t before = servers().size();
    // As a password manager fills a form: into each field, then the next one, then Save.
    click(settings, name_input[0], name_input[1]);
    type_fast(delay_ms, "Files Server " + n);
    click(settings, key_input[0], key_input[1]);
    xdotool({"key", "ctrl+a"});
    type_fast(delay_ms, "files" + n);
    click(settings, command_input[0], command_input[1]);
    type_fast(delay_ms, command);
    click(settings, save_button[0], save_button[1]);
    const std::string wanted = fields("Files Server " + n, "files" + n, command);
    if (!wait_until([&] { return servers().size() == before + 1; }, kDeadline)) {
      grab(settings, root() / ("add-tool-" + n + ".png"), "DRAVIK_TOOLS_SHOTS");
      FAIL() << "Save added no tool; wanted " << wanted << ", the form holds "
             << form_fields(settings) << "\nstored: " << servers().dump();
    }
    const nlohmann::json added = servers()[before];
    EXPECT_EQ(fields(added["name"], added["key"], added["kind"]["Local"]["command"]), wanted);
  }
  stop();
}

// Where the user moved the recorder is what the exit writes to "window_state.json" (start-up
// writes the file too, so its being there says nothing).
TEST_F(WindowPagesTest, TheRecorderWhereTheUserMovedItIsSavedAtExit) {
  GatedService service("Dravik hears you.",
                       [](const nlohmann::json&) { return GatedService::Answer{}; });
  service.open(GatedService::Gate::Transcription);
  service.open(GatedService::Gate::Answer);
  ASSERT_NO_FATAL_FAILURE(start(service, std::nullopt));
  const std::string before = read_file(cache_dir() / "window_state.json");

  std::optional<std::string> id;
  ASSERT_NO_FATAL_FAILURE(dictate(
      [&] {
        id = find_window("^Dravik$", kDeadline);
        ASSERT_TRUE(id) << "the recorder did not open for the recording";
        xdotool({"windowmove", *id, "321", "234"});
        EXPECT_TRUE(wait_until(
            [&] {
              Geometry at = window_geometry(*id);
              return at.x == 321 && at.y == 234;
            },
            kDeadline))
            << "the window did not move";
      },
      [] {}));
  ASSERT_EQ(service.wait_for("transcription", 1).size(), 1u) << read_file(log_file());
  ASSERT_TRUE(wait_for_log("Transcription success!", kDeadline)) << read_file(log_file());
  stop();

  const std::string after = read_file(cache_dir() / "window_state.json");
  EXPECT_NE(after, before);
  nlohmann::json saved = nlohmann::json::parse(after, nullptr, false);
  ASSERT_TRUE(saved.is_object()) << after;
  EXPECT_EQ(saved["maximized_state"]["x"], 321.0) << after;
  EXPECT_EQ(saved["maximized_state"]["y"], 234.0) << after;
}

}  // namespace
}  // namespace dravik::testing
