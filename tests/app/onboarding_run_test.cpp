// The real `dravik` under Xvfb in a fresh home, with the fake service API and the fake model
// hub on 127.0.0.1: the onboarding window opens and is driven by the keyboard and the mouse
// through xdotool, as a person would, from the sign-in through a test dictation and a test
// conversation (speech into the test PulseAudio's microphone) to the settings window; closing
// it instead leaves the app in its tray. Screenshots of each step land in the test's home
// (DRAVIK_SHOTS_DIR copies them elsewhere for a person to see).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/app_run_fixture.h"
#include "app/window_driver.h"
#include "support/fake_hub.h"
#include "support/fake_service.h"
#include "support/generated_model.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The screen's pixels, to see when a page has changed and come to rest.
class Screen {
 public:
  Screen() {
    gdk_set_allowed_backends("x11");
    display_ = gdk_display_open(std::getenv("DISPLAY"));
  }
  ~Screen() {
    if (display_ != nullptr) gdk_display_close(display_);
  }
  bool open() const { return display_ != nullptr; }

  // The part of the screen that settles: the window's left column holds the page's controls,
  // while the right panel's decorations move all the time (and so does the current progress
  // dot in the footer: the watching leaves the footer out).
  void watch(int x, int y, int width, int height) { area_ = {x, y, width, height}; }

  std::string pixels() { return pixels_of(area_); }
  // The pixels of `within` (window coordinates).
  std::string pixels_in(GdkRectangle within) {
    if (!area_) return {};
    return pixels_of(
        GdkRectangle{area_->x + within.x, area_->y + within.y, within.width, within.height});
  }
  std::string pixels_of(std::optional<GdkRectangle> area) {
    GdkPixbuf* shot = grab(area);
    if (shot == nullptr) return {};
    std::string bytes(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(shot)),
                      gdk_pixbuf_get_byte_length(shot));
    g_object_unref(shot);
    return bytes;
  }
  // The centre of the pixels of one colour family inside `within` (window coordinates; the
  // watched area's corner is the window's): finds a control by how it looks.
  std::optional<std::pair<int, int>> find(GdkRectangle within,
                                          const std::function<bool(int r, int g, int b)>& colour,
                                          int minimum_pixels) {
    if (!area_) return std::nullopt;
    GdkPixbuf* shot =
        grab(GdkRectangle{area_->x + within.x, area_->y + within.y, within.width, within.height});
    if (shot == nullptr) return std::nullopt;
    const int width = gdk_pixbuf_get_width(shot);
    const int height = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    long sum_x = 0, sum_y = 0, count = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        if (colour(p[0], p[1], p[2])) {
          sum_x += x;
          sum_y += y;
          ++count;
        }
      }
    }
    g_object_unref(shot);
    if (count < minimum_pixels) return std::nullopt;
    return std::pair<int, int>(within.x + int(sum_x / count), within.y + int(sum_y / count));
  }
  bool save(const fs::path& path) {
    GdkPixbuf* shot = grab();
    if (shot == nullptr) return false;
    const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
  }
  // Waits until the page has drawn more than its blank background.
  bool drawn(std::chrono::milliseconds timeout = 60s) {
    return wait_until(
        [&] {
          std::string now = pixels();
          std::set<std::uint32_t> colours;
          for (std::size_t i = 0; i + 3 <= now.size() && colours.size() < 16; i += 3 * 31) {
            colours.insert(std::uint32_t(std::uint8_t(now[i])) << 16 |
                           std::uint32_t(std::uint8_t(now[i + 1])) << 8 | std::uint8_t(now[i + 2]));
          }
          return colours.size() >= 16;
        },
        timeout);
  }
  // Waits until the screen differs from `before` (when given) and then holds still over
  // several looks, so that a page's transition has ended.
  bool settle(const std::string& before, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last = pixels();
    auto still_since = std::chrono::steady_clock::now();
    int looks = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      std::string now = pixels();
      if (now == last && (before.empty() || now != before)) {
        // Still over several looks and long enough for a transition to have ended.
        if (++looks >= 3 && std::chrono::steady_clock::now() - still_since >= 600ms) return true;
      } else {
        looks = 0;
        still_since = std::chrono::steady_clock::now();
      }
      last = std::move(now);
    }
    return false;
  }

 private:
  GdkPixbuf* grab(std::optional<GdkRectangle> area = std::nullopt) {
    gdk_display_sync(display_);
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display_));
    if (area) return gdk_pixbuf_get_from_window(root, area->x, area->y, area->width, area->height);
    return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                      gdk_window_get_height(root));
  }
  std::optional<GdkRectangle> area_;
  GdkDisplay* display_ = nullptr;
};

// Unlike the window driver's, a failed call is an answer here, not a failure of the test: a
// search can race WebKit's helper windows (see below).
CommandResult xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, 30s);
}

// The visible windows named exactly `title`. WebKit maps and drops helper windows while a page
// starts: a search can meet one that is gone (BadWindow) and fail, so a failed search is no
// answer to a question about what is shown.
std::optional<std::vector<std::string>> visible_windows(const std::string& title) {
  CommandResult found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  if (found.exit_code != 0 && !found.err.empty()) return std::nullopt;
  std::vector<std::string> ids;
  std::istringstream lines(found.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

struct Place {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Place> place_of(const std::string& window) {
  CommandResult place = xdotool({"getwindowgeometry", "--shell", window});
  Place p;
  if (std::sscanf(place.out.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &p.x, &p.y,
                  &p.width, &p.height) != 4) {
    return std::nullopt;
  }
  return p;
}

// The onboarding window (1200 wide: the recorder's window has the same title) when shown.
std::optional<std::string> shown_onboarding() {
  std::optional<std::vector<std::string>> windows = visible_windows("Dravik");
  if (!windows) return std::nullopt;
  for (const std::string& window : *windows) {
    std::optional<Place> place = place_of(window);
    if (place && place->width == 1200) return window;
  }
  return std::nullopt;
}

// Colours of controls: the close button's red, and a button drawn in a page's gradient at
// full strength (a disabled one is drawn at half strength, pale over the white panel).
bool red(int r, int g, int b) { return r > 200 && g < 120 && b < 120; }
bool strong(int r, int g, int b) { return std::max({r, g, b}) - std::min({r, g, b}) > 120; }
bool violet_to_fuchsia(int r, int g, int b) { return b > 200 && g < 120 && r > 120; }
bool violet(int r, int g, int b) { return b > 150 && b > g + 60 && r < b; }
bool pink(int r, int g, int b) { return r > 200 && g < 110 && b > 120 && b < 190; }

std::string clipboard() { return run_command({"xclip", "-o", "-selection", "clipboard"}).out; }

// A chat-completions stream of the service API answering with `text`.
std::string chat_stream(const std::string& text) {
  const auto data = [](const nlohmann::json& delta) {
    return "data: " +
           nlohmann::json{{"id", "chatcmpl-1"}, {"choices", {{{"index", 0}, {"delta", delta}}}}}
               .dump() +
           "\n\n";
  };
  return data({{"role", "assistant"}, {"content", ""}}) + data({{"content", text}}) +
         "data: [DONE]\n\n";
}

// The height of the onboarding pages' footer (Back, the progress dots, Continue).
constexpr int kFooter = 90;

class OnboardingRun : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    set_env("DRAVIK_SERVICE_API_URL", service_.base_url());
    set_env("DRAVIK_MODEL_HUB_URL", hub_.base_url());
    screen_ = std::make_unique<Screen>();  // once the fixture has set DISPLAY
    shots_ = root() / "shots";
    fs::create_directories(shots_);
    // A blinking caret keeps a page with a focused field from ever coming to rest.
    const fs::path gtk_config = root() / "home" / ".config" / "gtk-3.0";
    fs::create_directories(gtk_config);
    std::ofstream(gtk_config / "settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "app output:\n"
                << read_file(root() / "app.out") << "\nlog:\n"
                << read_file(log_file());
    }
    AppRunTest::TearDown();
  }

  void shot(const std::string& name) {
    const fs::path path = shots_ / (std::to_string(++shot_count_) + "-" + name + ".png");
    EXPECT_TRUE(screen_->save(path)) << path;
    if (const char* copy = std::getenv("DRAVIK_SHOTS_DIR")) {
      fs::create_directories(copy);
      fs::copy_file(path, fs::path(copy) / path.filename(), fs::copy_options::overwrite_existing);
    }
  }

  // Waits for the onboarding window, gives it the keyboard (no window manager: the focus
  // follows the pointer) and waits for its page to be drawn.
  std::string onboarding_window() {
    std::optional<std::string> window;
    EXPECT_TRUE(wait_until([&] { return (window = shown_onboarding()).has_value(); }, 60s))
        << "no onboarding window:\n"
        << read_file(root() / "app.out");
    if (!window) return {};
    EXPECT_EQ(xdotool({"mousemove", "--window", *window, "200", "200"}).exit_code, 0);
    EXPECT_TRUE(watch(*window));
    EXPECT_TRUE(screen_->drawn()) << "the page never drew";
    EXPECT_TRUE(screen_->settle({}));
    return *window;
  }

  // Watches the window's left column where the window now is: it steps aside from a recorder
  // that grows over it.
  bool watch(const std::string& window) {
    const std::optional<Place> place = place_of(window);
    if (!place || place->height != 700) return false;
    screen_->watch(place->x, place->y, place->width / 2, place->height - kFooter);
    return true;
  }

  // Presses keys (xdotool names), types text into the window under the pointer or clicks,
  // then waits for the page to change and come to rest. That wait only times the next
  // screenshot (a page whose controls keep moving never rests): the test decides by what the
  // fake servers and the state see.
  bool press(const std::vector<std::string>& keys) {
    const std::string before = screen_->pixels();
    std::vector<std::string> args{"key", "--delay", "80"};
    args.insert(args.end(), keys.begin(), keys.end());
    return xdotool(args).exit_code == 0 && (screen_->settle(before, 10s), true);
  }
  bool click(const std::string& window, int x, int y) {
    const std::string before = screen_->pixels();
    return xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                    "1"})
                   .exit_code == 0 &&
           (screen_->settle(before, 10s), true);
  }
  bool type(const std::string& text) {
    const std::string before = screen_->pixels();
    return xdotool({"type", "--delay", "60", text}).exit_code == 0 &&
           (screen_->settle(before, 10s), true);
  }
  // Clicks a control that leads to another page and waits for that page to come (a busy
  // machine may take seconds), so that what follows reaches the new page.
  // The page's header (title and description) tells the pages apart; a control's hover look
  // does not reach it.
  bool turn_page(const std::string& window, int x, int y) {
    const GdkRectangle header{30, 50, 540, 70};
    const std::string page = screen_->pixels_in(header);
    if (xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)})
            .exit_code != 0)
      return false;
    // The control's hover look, when it has one: a control without one leaves the
    // screen as it was, which must not hold the click back.
    screen_->settle({}, 3s);
    if (xdotool({"click", "1"}).exit_code != 0) return false;
    const bool turned = wait_until([&] { return screen_->pixels_in(header) != page; }, 60s);
    screen_->settle({}, 10s);
    return turned;
  }
  // Clicks "Continue" (bottom right of the left column) once the page has enabled it.
  bool next_page(const std::string& window) {
    std::optional<std::pair<int, int>> button;
    const bool enabled = wait_until(
        [&] {
          return watch(window) &&
                 (button = screen_->find({430, 620, 170, 60}, strong, 300)).has_value();
        },
        30s);
    EXPECT_TRUE(enabled) << "Continue stays disabled";
    return enabled && turn_page(window, button->first, button->second);
  }

  // The state as last saved ("app_state" of the store), null before the first save.
  nlohmann::json stored() const {
    nlohmann::json file =
        nlohmann::json::parse(read_file(data_dir() / "app_state.json"), nullptr, false);
    return file.is_object() && file.contains("app_state") ? file["app_state"] : nlohmann::json();
  }
  bool stored_until(const std::function<bool(const nlohmann::json&)>& condition) const {
    return wait_until(
        [&] {
          const nlohmann::json state = stored();
          return state.is_object() && condition(state);
        },
        30s);
  }

  // The microphone recordings of this run, by name.
  std::set<fs::path> recordings() const {
    std::set<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cache_dir() / "audio", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("recording_", 0) == 0 && name.find("output") == std::string::npos &&
          name.find("mixed") == std::string::npos) {
        out.insert(entry.path());
      }
    }
    return out;
  }

  // A short tap of the recording shortcut starts a recording; the test waits for its new file.
  fs::path start_recording() {
    const std::set<fs::path> before = recordings();
    EXPECT_EQ(xdotool({"key", "ctrl+space"}).exit_code, 0);
    fs::path file;
    EXPECT_TRUE(wait_until(
        [&] {
          for (const fs::path& path : recordings()) {
            if (before.count(path) == 0) file = path;
          }
          return !file.empty();
        },
        60s))
        << "no recording started; log:\n"
        << read_file(log_file());
    return file;
  }
  // Speaks into the test microphone until over a second of it (16 kHz float) is in `file`,
  // then taps the shortcut again to stop.
  void speak_and_stop(const fs::path& file) {
    EXPECT_TRUE(play_file("micsink", root() / "speech.wav"));
    EXPECT_TRUE(wait_until(
        [&] {
          std::error_code error;
          return fs::file_size(file, error) > 16000 * 4 && !error;
        },
        60s))
        << "the recording stays short";
    EXPECT_EQ(xdotool({"key", "ctrl+space"}).exit_code, 0);
  }

  // The service's answers to a sign-in with the code "123456".
  void answer_the_sign_in() {
    service_.reply("/api/accounts/login", {200, R"({"message":"Code sent","id":7})"});
    service_.reply("/api/accounts/login-verify",
                   {200, R"({"token":"tok-onboarding","email":"ann@example.com"})"});
  }

  // From the welcome page through the sign-in, the language, the microphone and the keyboard
  // permission to the transcription-model page.
  void walk_to_the_model_page(const std::string& window) {
    const fs::path out = root() / "app.out";
    // The window is 1200x700; "Get started" spans the left column under the title.
    ASSERT_TRUE(turn_page(window, 300, 170));
    shot("login");

    // The e-mail field has the focus; Return sends the form.
    ASSERT_TRUE(type_into_focused("ann@example.com"));
    ASSERT_TRUE(press({"Return"}));
    ASSERT_TRUE(wait_until([&] { return !service_.last("/api/accounts/login").body.empty(); }, 30s))
        << read_file(out);
    EXPECT_EQ(service_.last("/api/accounts/login").body, R"({"email":"ann@example.com"})");
    // The code page is known by its button's pink end (the e-mail page's is violet): what is
    // typed next must reach its field.
    ASSERT_TRUE(wait_until(
        [&] {
          return screen_->find({0, 190, 600, 60}, pink, 200).has_value();
        },
        60s))
        << "no code page";
    screen_->settle({}, 10s);
    shot("verify-code");

    ASSERT_TRUE(type("123456"));
    const std::string code_page = screen_->pixels();
    ASSERT_TRUE(press({"Return"}));
    ASSERT_TRUE(
        wait_until([&] { return !service_.last("/api/accounts/login-verify").body.empty(); }, 30s))
        << read_file(out);
    EXPECT_EQ(service_.last("/api/accounts/login-verify").body,
              R"({"code":"123456","email":"ann@example.com"})");
    ASSERT_TRUE(screen_->settle(code_page, 60s));
    shot("signed-in");

    // The language keeps its first choice.
    ASSERT_TRUE(next_page(window));
    shot("microphone");
    // The test PulseAudio's microphone is the one listed; choosing it lets the page go on.
    ASSERT_TRUE(click(window, 300, 170));
    ASSERT_TRUE(
        stored_until([](const nlohmann::json& s) { return s["input_device"].is_string(); }));
    shot("microphone-chosen");
    for (const char* page : {"permissions", "models"}) {
      ASSERT_TRUE(next_page(window));
      shot(page);
    }
  }

  // Whisper Tiny's download button, the violet disc at the right of its card (the third),
  // while the card offers a download.
  std::optional<std::pair<int, int>> tiny_download_button() {
    return screen_->find({470, 290, 90, 100}, violet, 150);
  }

  // Whisper Tiny's download status in a stored state.
  static std::string tiny_status(const nlohmann::json& state) {
    for (const auto& m : state["models_context"]["transcription_models"]) {
      if (m["model"] == "ggml-tiny.bin") return m["download_state"]["status"];
    }
    return {};
  }

  // Whether Whisper Tiny has arrived whole in the model cache.
  bool tiny_arrived(std::size_t size) const {
    for (const auto& entry : fs::recursive_directory_iterator(root() / "home")) {
      if (entry.path().filename() == "ggml-tiny.bin" && fs::exists(entry.path()) &&
          fs::file_size(entry.path()) == size) {
        return true;
      }
    }
    return false;
  }

  // The bytes of the partial downloads in the model cache.
  std::uintmax_t partial_bytes() const {
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root() / "home", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().extension() == ".part") bytes += fs::file_size(it->path(), error);
    }
    return bytes;
  }

  // The test dictation: the text area takes the focus, and the speech is transcribed by the
  // downloaded model and pasted into it.
  void dictate_on_the_test_page(const std::string& window) {
    ASSERT_TRUE(click(window, 300, 330));
    speak_and_stop(start_recording());
    ASSERT_TRUE(wait_until([] { return clipboard() == kGeneratedTranscript; }, 60s))
        << "the dictation was not transcribed; clipboard: " << clipboard();
    screen_->settle({}, 10s);
  }

  FakeService service_;
  FakeHub hub_;
  std::unique_ptr<Screen> screen_;
  fs::path shots_;
  int shot_count_ = 0;
};

TEST_F(OnboardingRun, FirstStartRunsTheOnboardingThroughToTheSettingsWindow) {
  if (!require_tool("xdotool", "xdotool") || !require_tool("xclip", "xclip") ||
      !require_tool("espeak-ng", "espeak-ng")) {
    return;
  }
  ASSERT_TRUE(screen_->open());
  answer_the_sign_in();
  const std::string answer = "Dear Ann, Dravik hears you.";
  service_.reply("/api/v1/chat/completions", {200, chat_stream(answer)});
  const CommandResult spoken = run_command(
      {"espeak-ng", "-w", (root() / "speech.wav").string(), "Dravik hears you, this is a test."});
  ASSERT_EQ(spoken.exit_code, 0) << spoken.err;

  const std::string model = generated_model_bytes(GeneratedModel::Chained);
  // Half the model comes at once, the rest when the test has seen the progress.
  hub_.put("ggerganov/whisper.cpp", "ggml-tiny.bin",
           {.bytes = model, .stall_after = model.size() / 2});

  BackgroundProcess app = start_app();
  ASSERT_TRUE(app.started()) << app.error();
  const std::string window = onboarding_window();
  ASSERT_FALSE(window.empty());
  shot("welcome");

  ASSERT_NO_FATAL_FAILURE(walk_to_the_model_page(window));

  std::optional<std::pair<int, int>> download = tiny_download_button();
  ASSERT_TRUE(download) << "no download button on Whisper Tiny's card";
  ASSERT_TRUE(click(window, download->first, download->second));
  ASSERT_TRUE(wait_until(
      [&] {
        for (const HubRequest& r : hub_.requests()) {
          if (r.method == "GET") return true;
        }
        return false;
      },
      30s))
      << "no download reached the hub";
  // The card's progress keeps moving: this only gives it a moment to show.
  screen_->settle({}, 3s);
  shot("model-downloading");
  hub_.release();
  screen_->settle({}, 10s);
  // The held-back answer ends broken off: the card says so and offers the download again,
  // which resumes from what arrived.
  shot("model-broken-off");
  ASSERT_TRUE(wait_until([&] { return (download = tiny_download_button()).has_value(); }, 30s))
      << "the broken-off download offers no new start";
  ASSERT_TRUE(click(window, download->first, download->second));
  ASSERT_TRUE(wait_until([&] { return tiny_arrived(model.size()); }, 60s))
      << "the model never arrived whole";
  bool resumed = false;
  for (const HubRequest& r : hub_.requests())
    resumed = resumed || r.range == "bytes=" + std::to_string(model.size() / 2) + "-";
  EXPECT_TRUE(resumed) << "the second download started over";
  ASSERT_TRUE(stored_until([&](const nlohmann::json& s) { return tiny_status(s) == "downloaded"; }))
      << "the card never says downloaded";
  screen_->settle({}, 10s);
  shot("model-downloaded");

  // The model downloaded here is the one to dictate with; its card chooses it again.
  ASSERT_TRUE(stored_until([](const nlohmann::json& s) {
    return s["transcription_model"] == "ggml-tiny.bin";
  })) << "the downloaded model was not chosen";
  ASSERT_TRUE(click(window, 150, 320));
  ASSERT_TRUE(stored_until([](const nlohmann::json& s) {
    return s["transcription_model"] == "ggml-tiny.bin";
  })) << "the card of the downloaded model did not choose it";
  shot("model-chosen");

  // The test dictation, transcribed by the downloaded model and pasted into the text area.
  ASSERT_TRUE(next_page(window));
  shot("test-dictation");
  ASSERT_NO_FATAL_FAILURE(dictate_on_the_test_page(window));
  shot("test-dictation-done");

  // The first persona.
  ASSERT_TRUE(next_page(window));
  shot("personas");
  ASSERT_TRUE(click(window, 300, 180));
  ASSERT_TRUE(
      stored_until([](const nlohmann::json& s) { return s["active_persona"].is_object(); }));
  shot("persona-chosen");

  // The test conversation: record, expand the recorder (Ctrl+M), speak, stop; the persona's
  // answer comes from the service.
  ASSERT_TRUE(next_page(window));
  shot("test-conversation");
  const fs::path second = start_recording();
  ASSERT_TRUE(press({"ctrl+m"}));
  ASSERT_TRUE(stored_until([](const nlohmann::json& s) {
    return s["recording_window_context"]["minimized"] == false;
  })) << "the recorder stayed small";
  speak_and_stop(second);
  ASSERT_TRUE(wait_until([&] { return clipboard() == answer; }, 60s))
      << "no answer; clipboard: " << clipboard();
  EXPECT_THAT(service_.last("/api/v1/chat/completions").body, HasSubstr(kGeneratedTranscript));
  screen_->settle({}, 10s);
  shot("test-conversation-done");

  ASSERT_TRUE(next_page(window));
  shot("finished");
  std::optional<std::pair<int, int>> lets_go;
  ASSERT_TRUE(wait_until(
      [&] {
        return (lets_go = screen_->find({0, 100, 600, 560}, violet_to_fuchsia, 3000)).has_value();
      },
      30s))
      << "no \"Let's go\" button";
  ASSERT_TRUE(click(window, lets_go->first, lets_go->second));

  // The onboarding hands over to the settings window; the app goes on.
  std::optional<std::vector<std::string>> settings;
  ASSERT_TRUE(wait_until(
      [&] { return (settings = visible_windows("Settings")) && !settings->empty(); }, 60s))
      << "no settings window after the onboarding";
  EXPECT_FALSE(shown_onboarding().has_value());
  EXPECT_FALSE(app.exit_code().has_value());
  const std::optional<Place> settings_place = place_of(settings->front());
  ASSERT_TRUE(settings_place);
  screen_->watch(settings_place->x, settings_place->y, settings_place->width,
                 settings_place->height);
  EXPECT_TRUE(screen_->drawn()) << "the settings page never drew";
  shot("settings");

  // The account is kept: the state file written at the end carries its address.
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  ASSERT_TRUE(app.wait_for_exit(30s).has_value());
  EXPECT_THAT(read_file(data_dir() / "app_state.json"), HasSubstr("ann@example.com"));

  // The next start in the same home opens the settings window, not the onboarding.
  BackgroundProcess again = start_app("app2.out");
  ASSERT_TRUE(again.started()) << again.error();
  ASSERT_TRUE(wait_until(
      [&] { return (settings = visible_windows("Settings")) && !settings->empty(); }, 60s))
      << "no settings window at the next start:\n"
      << read_file(root() / "app2.out");
  // Setup asks for its first window after every other start-up request: by now an
  // onboarding window would have been asked for too.
  ASSERT_TRUE(wait_for_log("Setup finished"));
  EXPECT_FALSE(shown_onboarding().has_value()) << "the onboarding opened again";
  ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
  ASSERT_TRUE(again.wait_for_exit(30s).has_value());
}

// An onboarding quit halfway, once during a model's download and once at the persona step,
// opens again at the next start where it was left, although the device, both models and the
// account are all set by then. The cut download shows as not downloaded and continues from what
// arrived when asked again; once it has arrived it is the model dictations use.
TEST_F(OnboardingRun, QuitHalfwayItOpensAgainWhereItWasLeft) {
  if (!require_tool("xdotool", "xdotool") || !require_tool("xclip", "xclip") ||
      !require_tool("espeak-ng", "espeak-ng")) {
    return;
  }
  ASSERT_TRUE(screen_->open());
  answer_the_sign_in();
  const CommandResult spoken = run_command(
      {"espeak-ng", "-w", (root() / "speech.wav").string(), "Dravik hears you, this is a test."});
  ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
  const std::string model = generated_model_bytes(GeneratedModel::Chained);
  // Half the model comes, then nothing until the app has been quit.
  hub_.put("ggerganov/whisper.cpp", "ggml-tiny.bin",
           {.bytes = model, .stall_after = model.size() / 2});

  BackgroundProcess app = start_app();
  ASSERT_TRUE(app.started()) << app.error();
  std::string window = onboarding_window();
  ASSERT_FALSE(window.empty());
  ASSERT_NO_FATAL_FAILURE(walk_to_the_model_page(window));
  std::optional<std::pair<int, int>> download = tiny_download_button();
  ASSERT_TRUE(download) << "no download button on Whisper Tiny's card";
  ASSERT_TRUE(click(window, download->first, download->second));
  ASSERT_TRUE(wait_until([&] { return partial_bytes() == model.size() / 2; }, 60s))
      << "the download never got halfway";
  ASSERT_TRUE(
      stored_until([](const nlohmann::json& s) { return tiny_status(s) == "downloading"; }));
  shot("quit-during-download");
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  ASSERT_TRUE(app.wait_for_exit(30s).has_value());
  // The held-back answer ends; the next request for the file gets all of it.
  hub_.release();
  // Everything a start asks for is set: only the unfinished onboarding opens it again.
  const nlohmann::json left = stored();
  ASSERT_TRUE(left.is_object());
  EXPECT_TRUE(left["input_device"].is_string());
  EXPECT_EQ(left["transcription_model"], "use_openai") << "the cloud model dictates meanwhile";
  EXPECT_TRUE(left["conversation_model"].is_string());
  EXPECT_TRUE(left["account_context"]["account"]["token"].is_string());

  BackgroundProcess again = start_app("app2.out");
  ASSERT_TRUE(again.started()) << again.error();
  window = onboarding_window();
  ASSERT_FALSE(window.empty()) << "the onboarding did not open again";
  // The model page again, Whisper Tiny not downloaded and offering its download.
  ASSERT_TRUE(wait_until([&] { return (download = tiny_download_button()).has_value(); }, 30s))
      << "no model page with Whisper Tiny to download";
  ASSERT_TRUE(stored_until([](const nlohmann::json& s) { return tiny_status(s) == "idle"; }));
  shot("resumed-at-the-model-page");
  ASSERT_TRUE(click(window, download->first, download->second));
  ASSERT_TRUE(wait_until([&] { return tiny_arrived(model.size()); }, 60s))
      << "the model never arrived whole";
  bool continued = false;
  for (const HubRequest& r : hub_.requests())
    continued = continued || r.range == "bytes=" + std::to_string(model.size() / 2) + "-";
  EXPECT_TRUE(continued) << "the download started over";
  ASSERT_TRUE(stored_until([](const nlohmann::json& s) {
    return s["transcription_model"] == "ggml-tiny.bin";
  })) << "the downloaded model was not chosen";
  screen_->settle({}, 10s);
  shot("resumed-download-chosen");

  ASSERT_TRUE(next_page(window));
  ASSERT_NO_FATAL_FAILURE(dictate_on_the_test_page(window));
  ASSERT_TRUE(next_page(window));
  ASSERT_TRUE(stored_until([](const nlohmann::json& s) {
    return s["onboarding_window_context"]["route"] == "/personas";
  }));
  shot("quit-at-the-persona-page");
  ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
  ASSERT_TRUE(again.wait_for_exit(30s).has_value());
  EXPECT_TRUE(stored()["active_persona"].is_null());

  BackgroundProcess third = start_app("app3.out");
  ASSERT_TRUE(third.started()) << third.error();
  window = onboarding_window();
  ASSERT_FALSE(window.empty()) << "the onboarding did not open at the persona step";
  shot("resumed-at-the-persona-page");
  // The first persona's row, where the persona page lists it.
  ASSERT_TRUE(click(window, 300, 180));
  ASSERT_TRUE(stored_until([](const nlohmann::json& s) { return s["active_persona"].is_object(); }))
      << "no persona page to choose from";
  ASSERT_EQ(::kill(third.pid(), SIGTERM), 0);
  ASSERT_TRUE(third.wait_for_exit(30s).has_value());
}

// How a user sends the onboarding away on a first start.
enum class Dismissal { CloseButton, WindowManagerClose };

std::string name_of(Dismissal dismissal) {
  switch (dismissal) {
    case Dismissal::CloseButton:
      return "CloseButton";
    case Dismissal::WindowManagerClose:
      return "WindowManagerClose";
  }
  return {};
}
void PrintTo(Dismissal dismissal, std::ostream* out) { *out << name_of(dismissal); }

class OnboardingDismissal : public OnboardingRun,
                            public ::testing::WithParamInterface<Dismissal> {};

// The app lives in its tray: with the onboarding window gone there is no window left, and the
// app still runs until it is told to end. A second launch finds it and has it show the
// onboarding again.
TEST_P(OnboardingDismissal, LeavesTheAppRunningInItsTray) {
  if (!require_tool("xdotool", "xdotool")) return;
  ASSERT_TRUE(screen_->open());
  BackgroundProcess app = start_app();
  ASSERT_TRUE(app.started()) << app.error();
  const std::string window = onboarding_window();
  ASSERT_FALSE(window.empty());

  switch (GetParam()) {
    case Dismissal::CloseButton: {
      std::optional<std::pair<int, int>> button = screen_->find({0, 0, 60, 30}, red, 20);
      ASSERT_TRUE(button) << "no close button in the window's top strip";
      ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(button->first),
                         std::to_string(button->second), "click", "1"})
                    .exit_code,
                0);
      break;
    }
    case Dismissal::WindowManagerClose:
      ASSERT_TRUE(close_like_a_window_manager(window));
      break;
  }
  ASSERT_TRUE(wait_until(
      [] {
        std::optional<std::vector<std::string>> shown = visible_windows("Dravik");
        return shown && shown->empty();
      },
      30s))
      << "the onboarding window stays";

  BackgroundProcess second = start_app("second.out");
  ASSERT_TRUE(second.started()) << second.error();
  const std::optional<int> second_exit = second.wait_for_exit(60s);
  ASSERT_TRUE(second_exit.has_value()) << "the second launch found no running app:\n"
                                       << read_file(root() / "second.out");
  EXPECT_EQ(*second_exit, 0);
  EXPECT_FALSE(app.exit_code().has_value()) << "the app ended with its last window";
  EXPECT_TRUE(wait_until([] { return shown_onboarding().has_value(); }, 60s))
      << "the running app did not show the onboarding again";

  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  const std::optional<int> code = app.wait_for_exit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, OnboardingDismissal,
                         ::testing::Values(Dismissal::CloseButton, Dismissal::WindowManagerClose),
                         [](const ::testing::TestParamInfo<Dismissal>& info) {
                           return name_of(info.param);
                         });

}  // namespace
}  // namespace dravik::testing
