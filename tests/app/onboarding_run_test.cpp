// The real `dravik` under Xvfb in a fresh home, with the fake service API and the fake model
// hub on 127.0.0.1: the onboarding window opens and is driven by the keyboard through xdotool,
// as a person would; the sign-in reaches the service through the page. Screenshots of each
// step land in the test's home (DRAVIK_SHOTS_DIR copies them elsewhere for a person to see).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <iostream>
#include <memory>
#include <thread>

#include "account/fake_service.h"
#include "app/app_run_fixture.h"
#include "models/fake_hub.h"
#include "models/generated_model.h"
#include "support/process.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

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
  // while the right panel's decorations move all the time.
  void watch(int x, int y, int width, int height) { area_ = {x, y, width, height}; }

  std::string pixels() {
    GdkPixbuf* shot = grab(area_);
    if (shot == nullptr) return {};
    std::string bytes(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(shot)),
                      gdk_pixbuf_get_byte_length(shot));
    g_object_unref(shot);
    return bytes;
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
    return wait_until([&] {
      std::string now = pixels();
      std::set<std::uint32_t> colours;
      for (std::size_t i = 0; i + 3 <= now.size() && colours.size() < 16; i += 3 * 31) {
        colours.insert(std::uint32_t(std::uint8_t(now[i])) << 16 | std::uint32_t(std::uint8_t(now[i + 1])) << 8 |
                       std::uint8_t(now[i + 2]));
      }
      return colours.size() >= 16;
    }, timeout);
  }
  // Waits until the screen differs from `before` (when given) and then holds still over
  // several looks, so that a page's transition has ended.
  bool settle(const std::string& before, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last = pixels();
    int still = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(150ms);
      std::string now = pixels();
      still = (now == last && (before.empty() || now != before)) ? still + 1 : 0;
      if (still >= 4) return true;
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

CommandResult xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, 30s);
}

class OnboardingRun : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    set_env("DRAVIK_SERVICE_API_URL", service_.base_url());
    set_env("DRAVIK_MODEL_HUB_URL", hub_.base_url());
    screen_ = std::make_unique<Screen>();  // once the fixture has set DISPLAY
    shots_ = root() / "shots";
    fs::create_directories(shots_);
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "app output:\n" << read_file(root() / "app.out") << "\nlog:\n" << read_file(log_file());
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
    return xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"})
                   .exit_code == 0 &&
           (screen_->settle(before, 10s), true);
  }
  bool type(const std::string& text) {
    const std::string before = screen_->pixels();
    return xdotool({"type", "--delay", "60", text}).exit_code == 0 && (screen_->settle(before, 10s), true);
  }

  FakeService service_;
  FakeHub hub_;
  std::unique_ptr<Screen> screen_;
  fs::path shots_;
  int shot_count_ = 0;
};

TEST_F(OnboardingRun, FirstStartShowsOnboardingAndTheSignInRunsThroughThePage) {
  if (!require_tool("xdotool", "xdotool")) return;
  ASSERT_TRUE(screen_->open());
  service_.reply("/api/accounts/login", {200, R"({"message":"Code sent","id":7})"});
  service_.reply("/api/accounts/login-verify",
                 {200, R"({"token":"tok-onboarding","email":"ann@example.com"})"});

  const std::string model = generated_model_bytes(GeneratedModel::Chained);
  // Half the model comes at once, the rest when the test has seen the progress.
  hub_.put("ggerganov/whisper.cpp", "ggml-tiny.bin", {.bytes = model, .stall_after = model.size() / 2});

  BackgroundProcess app = start_app();
  ASSERT_TRUE(app.started()) << app.error();
  const fs::path out = root() / "app.out";

  // The onboarding window maps; the pointer on it gives it the keyboard (no window manager).
  // WebKit maps and drops helper windows while the page starts: a search can meet one that is
  // gone (BadWindow), so it is asked again until the deadline.
  CommandResult found;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < deadline;) {
    found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Dravik$"});
    if (found.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(found.exit_code, 0) << found.err << read_file(out);
  const std::string window = found.out.substr(0, found.out.find('\n'));
  ASSERT_EQ(xdotool({"mousemove", "--window", window, "200", "200"}).exit_code, 0);
  CommandResult place = xdotool({"getwindowgeometry", "--shell", window});
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(place.out.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &x, &y, &width,
                        &height),
            4)
      << place.out;
  ASSERT_EQ(width, 1200);
  screen_->watch(x, y, width / 2, height);
  ASSERT_TRUE(screen_->drawn()) << "the page never drew";
  ASSERT_TRUE(screen_->settle({}));
  shot("welcome");

  // The window is 1200x700; "Get started" spans the left column under the title.
  ASSERT_TRUE(click(window, 300, 170));
  shot("login");

  // The e-mail field has the focus; Return sends the form.
  ASSERT_TRUE(type("ann@example.com"));
  ASSERT_TRUE(press({"Return"}));
  ASSERT_TRUE(wait_until([&] { return !service_.last("/api/accounts/login").body.empty(); }, 30s))
      << read_file(out);
  EXPECT_EQ(service_.last("/api/accounts/login").body, R"({"email":"ann@example.com"})");
  screen_->settle({}, 10s);
  shot("verify-code");

  ASSERT_TRUE(type("123456"));
  ASSERT_TRUE(press({"Return"}));
  ASSERT_TRUE(
      wait_until([&] { return !service_.last("/api/accounts/login-verify").body.empty(); }, 30s))
      << read_file(out);
  EXPECT_EQ(service_.last("/api/accounts/login-verify").body,
            R"({"code":"123456","email":"ann@example.com"})");
  screen_->settle({}, 10s);
  shot("signed-in");

  // The language keeps its first choice; "Continue" sits at the bottom right of the left column.
  ASSERT_TRUE(click(window, 510, 650));
  shot("microphone");
  // The test PulseAudio's microphone is the one listed; choosing it lets the page go on.
  ASSERT_TRUE(click(window, 300, 170));
  shot("microphone-chosen");
  for (const char* page : {"permissions", "models"}) {
    ASSERT_TRUE(click(window, 510, 650));
    shot(page);
  }

  // Whisper Tiny's download button, at the right of its card.
  ASSERT_TRUE(click(window, 514, 340));
  ASSERT_TRUE(wait_until([&] {
    for (const HubRequest& r : hub_.requests()) {
      if (r.method == "GET") return true;
    }
    return false;
  }, 30s)) << "no download reached the hub";
  screen_->settle({}, 10s);
  shot("model-downloading");
  hub_.release();
  screen_->settle({}, 10s);
  // The held-back answer ends broken off: the card says so and offers the download again,
  // which resumes from what arrived.
  shot("model-broken-off");
  ASSERT_TRUE(click(window, 514, 359));
  const auto downloaded = [&] {
    for (const auto& entry : fs::recursive_directory_iterator(root() / "home")) {
      if (entry.path().filename() == "ggml-tiny.bin" && fs::exists(entry.path()) &&
          fs::file_size(entry.path()) == model.size()) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(wait_until(downloaded, 60s)) << "the model never arrived whole";
  bool resumed = false;
  for (const HubRequest& r : hub_.requests()) resumed = resumed || r.range == "bytes=" + std::to_string(model.size() / 2) + "-";
  EXPECT_TRUE(resumed) << "the second download started over";
  screen_->settle({}, 10s);
  shot("model-downloaded");

  // The account is kept: the state file written at the end carries its address.
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  ASSERT_TRUE(app.wait_for_exit(30s).has_value());
  EXPECT_THAT(read_file(data_dir() / "app_state.json"), HasSubstr("ann@example.com"));
}

}  // namespace
}  // namespace dravik::testing
