// The real `dravik` on a desktop as a person meets it under Xvfb, with no window manager, with
// openbox alone (which runs no compositor) and with openbox and xcompmgr: the recorder's size
// through the compact bar, the expanded window and the persona picker; the windows' paint where
// another window uncovered them and where they are transparent; and a dictation pasted into a
// GTK entry and into xterm.
//
// DRAVIK_DESKTOP_SHOTS=<folder> keeps the screenshots there.

#include <signal.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_run_fixture.h"
#include "app/dictation_setup.h"
#include "app/window_driver.h"
#include "support/generated_model.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = std::chrono::seconds(60);
constexpr const char* kShots = "DRAVIK_DESKTOP_SHOTS";

enum class WindowManager { None, Openbox };
enum class Compositor { None, Xcompmgr };

// What WM_NORMAL_HINTS says of the window's size (none: no such hint).
struct SizeHints {
  std::optional<std::pair<int, int>> min;
  std::optional<std::pair<int, int>> max;
};

SizeHints size_hints(const std::string& window_id) {
  const std::string text = run_command({"xprop", "-id", window_id, "WM_NORMAL_HINTS"}).out;
  auto read = [&](const char* what) -> std::optional<std::pair<int, int>> {
    std::smatch found;
    if (!std::regex_search(text, found,
                           std::regex(std::string(what) + R"( size: (\d+) by (\d+))"))) {
      return std::nullopt;
    }
    return std::pair{std::stoi(found[1]), std::stoi(found[2])};
  };
  return {read("minimum"), read("maximum")};
}

std::string describe(const Geometry& at, const SizeHints& hints) {
  auto pair = [](const std::optional<std::pair<int, int>>& p) {
    return p ? std::to_string(p->first) + "x" + std::to_string(p->second) : std::string("none");
  };
  return std::to_string(at.width) + "x" + std::to_string(at.height) + " at " +
         std::to_string(at.x) + "," + std::to_string(at.y) + ", min " + pair(hints.min) + ", max " +
         pair(hints.max);
}

class DesktopTest : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    if (!require_tool("xdotool", "xdotool") || !require_tool("xprop", "x11-utils") ||
        !require_tool("ffmpeg", "ffmpeg")) {
      GTEST_SKIP();
    }
  }

  void TearDown() override {
    app_.reset();
    targets_.clear();
    window_manager_.reset();
    compositor_.reset();
    AppRunTest::TearDown();
  }

  void start_window_manager(WindowManager manager, Compositor compositor = Compositor::None) {
    if (compositor == Compositor::Xcompmgr) {
      ASSERT_TRUE(require_tool("xcompmgr", "xcompmgr"));
      compositor_.emplace(std::vector<std::string>{"xcompmgr"}, root() / "xcompmgr.out");
      ASSERT_TRUE(wait_until(screen_composited, kDeadline))
          << "xcompmgr did not take the screen: " << read_file(root() / "xcompmgr.out");
    }
    if (manager == WindowManager::None) return;
    ASSERT_TRUE(require_tool("openbox", "openbox"));
    window_manager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                            root() / "openbox.out");
    ASSERT_TRUE(wait_until(
        [] {
          return run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                     .out.find("window id") != std::string::npos;
        },
        kDeadline))
        << "openbox did not take the screen: " << read_file(root() / "openbox.out");
  }

  void start(const std::optional<Persona>& persona = std::nullopt, bool settings_at_start = false) {
    write_dictation_state(data_dir(), persona);
    if (settings_at_start) {
      nlohmann::json store = nlohmann::json::parse(read_file(data_dir() / "app_state.json"));
      store["app_state"]["settings_window_context"]["open_settings_on_start"] = true;
      std::ofstream(data_dir() / "app_state.json") << store.dump();
    }
    app_.emplace(start_app());
    ASSERT_TRUE(app_->started()) << app_->error();
    ASSERT_TRUE(wait_for_log("Setup finished", kDeadline)) << read_file(root() / "app.out");
  }

  // The recorder's window once it shows, waiting for it.
  std::string recorder() {
    std::optional<std::string> id = find_window("^Dravik$", kDeadline);
    EXPECT_TRUE(id) << "the recorder did not show\n" << read_file(log_file());
    return id.value_or("");
  }

  // Waits until the recorder is `width`x`height` and the window manager is told that it can or
  // cannot be resized from there; the failure says what it is instead.
  void expect_recorder(const std::string& id, int width, int height, bool resizable) {
    auto matches = [&] {
      Geometry at = window_geometry(id);
      SizeHints hints = size_hints(id);
      const bool fixed = hints.min && hints.max && *hints.min == std::pair{width, height} &&
                         *hints.max == std::pair{width, height};
      const bool free = hints.min && *hints.min == std::pair{width, height} && !hints.max;
      return at.width == width && at.height == height && (resizable ? free : fixed);
    };
    EXPECT_TRUE(wait_until(matches, 20s))
        << "wanted " << width << "x" << height << (resizable ? " resizable" : " fixed") << ", is "
        << describe(window_geometry(id), size_hints(id));
  }

  Pixels shot(const std::string& id, const std::string& name) {
    return grab(window_geometry(id), root() / name, kShots);
  }

  std::optional<BackgroundProcess> window_manager_;
  std::optional<BackgroundProcess> compositor_;
  std::vector<BackgroundProcess> targets_;
  std::optional<BackgroundProcess> app_;
};

struct ManagerRow {
  const char* name;
  WindowManager manager;
  Compositor compositor = Compositor::None;
};

void PrintTo(const ManagerRow& row, std::ostream* out) { *out << row.name; }

class RecorderOnTheDesktop : public DesktopTest,
                             public ::testing::WithParamInterface<ManagerRow> {};

// Ctrl+M goes back and forth between the bar and the expanded window; the bar stays a bar.
TEST_P(RecorderOnTheDesktop, TheBarIsABarHoweverOftenTheRecorderIsToggled) {
  ASSERT_NO_FATAL_FAILURE(start_window_manager(GetParam().manager, GetParam().compositor));
  ASSERT_NO_FATAL_FAILURE(start());
  // A tap of the recording shortcut opens the recorder as the compact bar.
  xdotool({"key", "ctrl+space"});
  const std::string id = recorder();
  ASSERT_FALSE(id.empty());
  expect_recorder(id, 110, 25, false);
  shot(id, std::string("recorder-1-bar-") + GetParam().name + ".png");

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    xdotool({"key", "ctrl+m"});
    expect_recorder(id, 500, 400, true);
    if (round == 1) shot(id, std::string("recorder-2-expanded-") + GetParam().name + ".png");
    xdotool({"key", "ctrl+m"});
    expect_recorder(id, 110, 25, false);
  }
  shot(id, std::string("recorder-3-bar-again-") + GetParam().name + ".png");
  // What lay under the expanded window is the screen's again: the pointer there is over no
  // window of ours.
  xdotool({"mousemove", "300", "300"});
  const std::string under = run_command({"xdotool", "getmouselocation", "--shell"}).out;
  EXPECT_EQ(under.find("WINDOW=" + id + "\n"), std::string::npos) << under;
}

// The persona shortcut held from a closed recorder, and from the bar: the picker shows at the
// expanded size while it is held, and letting go gives back what was there.
TEST_P(RecorderOnTheDesktop, ThePersonaPickerShowsAtItsSizeAndGivesBackTheBar) {
  ASSERT_NO_FATAL_FAILURE(start_window_manager(GetParam().manager, GetParam().compositor));
  ASSERT_NO_FATAL_FAILURE(start());
  auto hold_persona_shortcut = [] { xdotool({"keydown", "ctrl+alt+space"}); };
  auto let_go = [] {
    xdotool({"keyup", "space"});
    xdotool({"keyup", "alt"});
    xdotool({"keyup", "ctrl"});
  };

  hold_persona_shortcut();
  std::string id = recorder();
  ASSERT_FALSE(id.empty());
  expect_recorder(id, 500, 400, false);
  shot(id, std::string("recorder-picker-") + GetParam().name + ".png");
  let_go();
  EXPECT_TRUE(wait_until([] { return !window_visible("^Dravik$"); }, 20s))
      << "the picker stayed open";

  xdotool({"key", "ctrl+space"});
  id = recorder();
  expect_recorder(id, 110, 25, false);
  hold_persona_shortcut();
  expect_recorder(id, 500, 400, false);
  let_go();
  expect_recorder(id, 110, 25, false);
}

// What another window uncovered is painted again at once, and the windows' transparent parts
// (the rounded corners, the bar around its pill) show what lies below them and let the pointer
// through to it, with a compositor and without one.
TEST_P(RecorderOnTheDesktop, WindowsPaintWhatIsUncoveredAndShowWhatLiesBelow) {
  if (!require_tool("xterm", "xterm")) return;
  ASSERT_NO_FATAL_FAILURE(start_window_manager(GetParam().manager, GetParam().compositor));
  // Neither black nor white: a window's own black or white cannot pass for the screen.
  ASSERT_NO_FATAL_FAILURE(fill_screen({40, 110, 60}));
  ASSERT_NO_FATAL_FAILURE(start(std::nullopt, true));
  std::optional<std::string> settings_id = find_window("^Settings$", kDeadline);
  ASSERT_TRUE(settings_id) << "the settings window did not open\n" << read_file(log_file());
  const Geometry settings = window_geometry(*settings_id);
  // The pointer stays off the window: it would make the page paint anew.
  xdotool({"mousemove", "1910", "1070"});
  // One pixel of the screen around the window: what lies below it.
  const Geometry around{settings.x - 1, settings.y - 1, settings.width + 2, settings.height + 2};
  // Stale is the window's own grey background, the covering red, or black.
  std::string found;
  auto stale = [&] {
    const Pixels p = grab(settings);
    const int area = 400 * 200;
    int count = 0;
    found.clear();
    for (std::array<int, 3> colour :
         {std::array{246, 245, 244}, std::array{255, 0, 0}, std::array{0, 0, 0}}) {
      const int like = area - p.unlike(colour, 3, 300, 200, 700, 400);
      found += std::to_string(like) + " of " + std::to_string(colour[0]) + "," +
               std::to_string(colour[1]) + "," + std::to_string(colour[2]) + "; ";
      count += like;
    }
    return count;
  };
  // The page has drawn the area that is covered next.
  ASSERT_TRUE(wait_until([&] { return stale() < 100; }, kDeadline))
      << "the page never drew the area: " << found;
  // Until the page is still, so that nothing but the uncovering makes it paint.
  Pixels still = grab(settings);
  EXPECT_TRUE(wait_until(
      [&] {
        std::this_thread::sleep_for(1s);
        Pixels now = grab(settings);
        return std::exchange(still, now).differing(now, 0, 0, settings.width, settings.height) == 0;
      },
      kDeadline))
      << "the settings page keeps changing";
  targets_.emplace_back(
      std::vector<std::string>{
          "xterm", "-T", "Covering xterm", "-bg", "red", "-geometry",
          "60x15+" + std::to_string(settings.x + 300) + "+" + std::to_string(settings.y + 200)},
      root() / "xterm.out");
  ASSERT_TRUE(find_window("^Covering xterm$", kDeadline)) << read_file(root() / "xterm.out");
  xdotool({"mousemove", "1910", "1070"});
  std::this_thread::sleep_for(500ms);
  targets_.clear();
  EXPECT_TRUE(wait_until([&] { return stale() < 100; }, 5s))
      << "the uncovered part stays stale: " << found;
  const Pixels uncovered = grab(
      around, root() / (std::string("settings-uncovered-") + GetParam().name + ".png"), kShots);
  // The rounded corners' outermost pixels are the screen's, like the pixels beside the window.
  EXPECT_EQ(uncovered.pixel(1, 1), uncovered.pixel(0, 0))
      << "the settings window's corner is not transparent";
  EXPECT_EQ(uncovered.pixel(settings.width, settings.height),
            uncovered.pixel(settings.width + 1, settings.height + 1));

  // The bar while recording: a pill with rounded ends in its 110x25 window.
  xdotool({"key", "ctrl+space"});
  const std::string id = recorder();
  ASSERT_FALSE(id.empty());
  expect_recorder(id, 110, 25, false);
  const Geometry bar = window_geometry(id);
  const Geometry bar_around{bar.x, bar.y, bar.width + 1, bar.height + 1};
  Pixels pill;
  EXPECT_TRUE(wait_until(
      [&] {
        pill = grab(bar_around);
        auto centre = pill.pixel(55, 12);
        return centre[0] + centre[1] + centre[2] < 3 * 80 &&
               pill.pixel(0, 0) == pill.pixel(bar.width, bar.height);
      },
      20s))
      << "the bar's corner shows " << pill.pixel(0, 0)[0] << "," << pill.pixel(0, 0)[1] << ","
      << pill.pixel(0, 0)[2] << " instead of the screen below";
  grab(Geometry{bar.x, bar.y, 160, 40},
       root() / (std::string("recorder-bar-corners-") + GetParam().name + ".png"), kShots);
  // The pointer on the corner is over what lies below, not over the bar as on its pill (the
  // window xdotool names is the bar's frame under openbox, none without a window manager).
  auto window_under = [](int x, int y) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    const std::string at = run_command({"xdotool", "getmouselocation", "--shell"}).out;
    return at.substr(at.find("WINDOW="));
  };
  const std::string on_pill = window_under(bar.x + 55, bar.y + 12);
  EXPECT_NE(window_under(bar.x + 1, bar.y + 1), on_pill) << "the corner takes the pointer";
}

struct ScaledWindow {
  const char* name;
  const char* title;
  bool signed_in;  // signed in, the settings open at start; else the onboarding does
};

// At GDK_SCALE=2 a 1920x1080 screen is 960x540 logical pixels, smaller than the settings
// (1000x670) and the onboarding (1200x700) windows: each is built to fit the work area, its page
// zoomed out to keep its layout, so that every control is on the screen.
TEST_F(DesktopTest, AtDoubleScaleThePageWindowsFitTheScreen) {
  const ScaledWindow rows[] = {{"settings", "^Settings$", true}, {"onboarding", "^Dravik$", false}};
  set_env("GDK_SCALE", "2");
  ASSERT_NO_FATAL_FAILURE(start_window_manager(WindowManager::Openbox));
  const std::array<int, 3> screen_colour{255, 0, 255};
  fill_screen(screen_colour);
  for (const ScaledWindow& row : rows) {
    SCOPED_TRACE(row.name);
    write_dictation_state(data_dir(), std::nullopt);
    nlohmann::json store = nlohmann::json::parse(read_file(data_dir() / "app_state.json"));
    store["app_state"]["settings_window_context"]["open_settings_on_start"] = true;
    if (!row.signed_in) store["app_state"]["account_context"]["account"]["token"] = nullptr;
    std::ofstream(data_dir() / "app_state.json") << store.dump();
    app_.emplace(start_app(std::string(row.name) + ".out"));
    ASSERT_TRUE(app_->started()) << app_->error();
    std::optional<std::string> id = find_window(row.title, kDeadline);
    ASSERT_TRUE(id) << read_file(log_file());
    Geometry at;
    // Physical pixels: the whole window lies on the 1920x1080 screen.
    auto on_screen = [&] {
      at = window_geometry(*id);
      return at.width > 0 && at.x >= 0 && at.y >= 0 && at.x + at.width <= 1920 &&
             at.y + at.height <= 1080;
    };
    EXPECT_TRUE(wait_until(on_screen, 20s))
        << at.width << "x" << at.height << " at " << at.x << "," << at.y;
    // The page is drawn over the whole window, its corners and controls included: almost
    // nothing of the screen's colour shows through.
    Pixels page;
    EXPECT_TRUE(wait_until(
        [&] {
          page = grab(window_geometry(*id));
          return page.unlike(screen_colour, 40, 0, 0, at.width, at.height) >
                 at.width * at.height * 98 / 100;
        },
        kDeadline))
        << "the page does not fill its window";
    grab(window_geometry(*id), root() / (std::string("scaled-") + row.name + ".png"), kShots);
    if (row.signed_in) {
      // The recorder's bar, at its first place, leaves the settings' controls free.
      xdotool({"key", "ctrl+space"});
      std::optional<std::string> bar_id = find_window("^Dravik$", kDeadline);
      ASSERT_TRUE(bar_id) << "the recorder did not show";
      const Geometry bar = window_geometry(*bar_id);
      const Geometry page_at = window_geometry(*id);
      EXPECT_TRUE(bar.x + bar.width <= page_at.x || page_at.x + page_at.width <= bar.x ||
                  bar.y + bar.height <= page_at.y || page_at.y + page_at.height <= bar.y)
          << "the bar at " << bar.x << "," << bar.y << " covers the settings at " << page_at.x
          << "," << page_at.y;
      grab(Geometry{0, 0, 1920, 1080}, root() / "scaled-settings-with-bar.png", kShots);
      xdotool({"key", "Escape"});
    }
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
    EXPECT_TRUE(app_->wait_for_exit(20s));
    app_.reset();
  }
}

enum class RecorderStep { Shown, Expanded, MovedOver };

struct AsideRow {
  const char* name;
  const char* scale;  // GDK_SCALE
  RecorderStep step;
};

void PrintTo(const AsideRow& row, std::ostream* out) { *out << row.name; }

class RecorderOverTheSettings : public DesktopTest,
                                public ::testing::WithParamInterface<AsideRow> {};

bool overlap(const Geometry& a, const Geometry& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string describe(const Geometry& at) {
  return std::to_string(at.width) + "x" + std::to_string(at.height) + " at " +
         std::to_string(at.x) + "," + std::to_string(at.y);
}

// The person has put the settings window at the top left, where the recorder opens; the
// recorder then shows, grows to its expanded view, or is moved there over the settings: the
// settings go beside it, none of them under it and the whole window on the screen, and the
// recorder stays where it was put. Where the settings find no room beside it at their own size
// (the expanded recorder at double scale) they are made smaller, and regain their size once the
// recorder is a bar again.
TEST_P(RecorderOverTheSettings, TheSettingsStepAsideWhollyClearOfIt) {
  const AsideRow& row = GetParam();
  set_env("GDK_SCALE", row.scale);
  ASSERT_NO_FATAL_FAILURE(start_window_manager(WindowManager::Openbox));
  ASSERT_NO_FATAL_FAILURE(start(std::nullopt, true));
  std::optional<std::string> settings_id = find_window("^Settings$", kDeadline);
  ASSERT_TRUE(settings_id) << "the settings window did not open\n" << read_file(log_file());
  const int scale = std::stoi(row.scale);
  std::string bar;
  auto show_bar = [&] {
    xdotool({"key", "ctrl+space"});
    bar = recorder();
    expect_recorder(bar, 110 * scale, 25 * scale, false);
  };
  auto put = [](const std::string& id, int x, int y) {
    xdotool({"windowmove", id, std::to_string(x), std::to_string(y)});
    EXPECT_TRUE(wait_until(
        [&] {
          const Geometry at = window_geometry(id);
          return std::abs(at.x - x) <= 2 && std::abs(at.y - y) <= 2;
        },
        20s))
        << "the window did not move to " << x << "," << y << ": it is at "
        << describe(window_geometry(id));
  };
  if (row.step == RecorderStep::MovedOver) {
    // Shown first at the bottom right, away from the settings.
    ASSERT_NO_FATAL_FAILURE(show_bar());
    ASSERT_FALSE(bar.empty());
    put(bar, 1920 - 110 * scale, 1080 - 25 * scale);
  }
  put(*settings_id, 0, 0);
  const Geometry own = window_geometry(*settings_id);
  switch (row.step) {
    case RecorderStep::Shown:
      ASSERT_NO_FATAL_FAILURE(show_bar());
      break;
    case RecorderStep::Expanded:
      ASSERT_NO_FATAL_FAILURE(show_bar());
      xdotool({"key", "ctrl+m"});
      expect_recorder(bar, 500 * scale, 400 * scale, true);
      break;
    case RecorderStep::MovedOver:
      put(bar, 0, 0);
      break;
  }
  ASSERT_FALSE(bar.empty());
  Geometry settings;
  Geometry recorder_at;
  auto aside = [&] {
    settings = window_geometry(*settings_id);
    recorder_at = window_geometry(bar);
    return !overlap(settings, recorder_at) && settings.x >= 0 && settings.y >= 0 &&
           settings.x + settings.width <= 1920 && settings.y + settings.height <= 1080;
  };
  EXPECT_TRUE(wait_until(aside, 20s))
      << "the settings, " << describe(settings) << ", lie under the recorder, "
      << describe(recorder_at) << ", or leave the screen";
  EXPECT_LE(recorder_at.x + recorder_at.y, 4)
      << "the recorder left its place: " << describe(recorder_at);
  grab(Geometry{0, 0, 1920, 1080}, root() / (std::string("aside-") + row.name + ".png"), kShots);
  if (row.step == RecorderStep::Expanded) {
    xdotool({"key", "ctrl+m"});
    expect_recorder(bar, 110 * scale, 25 * scale, false);
    EXPECT_TRUE(wait_until(
        [&] {
          settings = window_geometry(*settings_id);
          return settings.width == own.width && settings.height == own.height;
        },
        20s))
        << "the settings, " << describe(settings) << ", did not regain their size, "
        << describe(own);
  }
}

// At double scale the expanded recorder (1000x800 of the screen's 1920x1080) leaves no room
// beside it for the settings at their own size (1516x1016).
INSTANTIATE_TEST_SUITE_P(
    Steps, RecorderOverTheSettings,
    ::testing::Values(AsideRow{"shown", "1", RecorderStep::Shown},
                      AsideRow{"shown_at_double_scale", "2", RecorderStep::Shown},
                      AsideRow{"expanded", "1", RecorderStep::Expanded},
                      AsideRow{"expanded_at_double_scale", "2", RecorderStep::Expanded},
                      AsideRow{"moved_over", "1", RecorderStep::MovedOver},
                      AsideRow{"moved_over_at_double_scale", "2", RecorderStep::MovedOver}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Managers, RecorderOnTheDesktop,
                         ::testing::Values(ManagerRow{"no_window_manager", WindowManager::None},
                                           ManagerRow{"openbox", WindowManager::Openbox},
                                           ManagerRow{"openbox_with_compositor",
                                                      WindowManager::Openbox,
                                                      Compositor::Xcompmgr}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Target { GtkEntry, XTerm };

struct PasteRow {
  const char* name;
  Target target;
  WindowManager manager;
};

void PrintTo(const PasteRow& row, std::ostream* out) { *out << row.name; }

class DictationInto : public DesktopTest, public ::testing::WithParamInterface<PasteRow> {};

// A dictation without a persona is pasted as transcribed into the focused application with the
// keys it pastes on: Ctrl+V in a GTK entry, Shift+Insert (which inserts PRIMARY) in xterm.
TEST_P(DictationInto, TheTranscriptArrivesInTheFocusedApplication) {
  if (!require_tool("espeak-ng", "espeak-ng") || !require_tool("xclip", "xclip")) return;
  const PasteRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_window_manager(row.manager));
  const CommandResult spoken = run_command(
      {"espeak-ng", "-w", (root() / "speech.wav").string(), "Dravik hears you, this is a test."});
  ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
  place_tiny_model();

  const fs::path received = root() / "received.txt";
  std::string title;
  if (row.target == Target::GtkEntry) {
    title = "^Paste target entry$";
    targets_.emplace_back(
        std::vector<std::string>{DRAVIK_PASTE_TARGET_ENTRY, received.string(), "600", "300"},
        root() / "entry.out");
  } else {
    ASSERT_TRUE(require_tool("xterm", "xterm"));
    title = "^Paste target xterm$";
    // What the terminal is given reaches the file as it comes, without waiting for a line.
    targets_.emplace_back(
        std::vector<std::string>{"xterm", "-T", "Paste target xterm", "-geometry", "60x6+600+300",
                                 "-e", "sh", "-c", "stty -icanon -echo; exec cat > \"$0\"",
                                 received.string()},
        root() / "xterm.out");
  }
  std::optional<std::string> target = find_window(title, kDeadline);
  ASSERT_TRUE(target) << "the paste target did not show: " << read_file(root() / "entry.out")
                      << read_file(root() / "xterm.out");
  ASSERT_NO_FATAL_FAILURE(start());
  const Geometry at = window_geometry(*target);
  click(at, at.width / 2, at.height / 2);
  if (row.target == Target::XTerm) {
    ASSERT_TRUE(wait_until([&] { return fs::exists(received); }, kDeadline))
        << "the terminal's program did not start";
  }

  dictate_holding_shortcut(cache_dir() / "audio", root() / "speech.wav");
  EXPECT_TRUE(wait_until([&] { return read_file(received) == kGeneratedTranscript; }, kDeadline))
      << "the target holds \"" << read_file(received) << "\"\nlog:\n"
      << read_file(log_file());
  EXPECT_EQ(run_command({"xclip", "-o", "-selection", "clipboard"}).out, kGeneratedTranscript);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DictationInto,
    ::testing::Values(PasteRow{"gtk_entry", Target::GtkEntry, WindowManager::None},
                      PasteRow{"xterm", Target::XTerm, WindowManager::None},
                      PasteRow{"xterm_under_openbox", Target::XTerm, WindowManager::Openbox}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik::testing
