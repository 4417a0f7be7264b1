// The real `dravik` on a desktop as a person meets it under Xvfb, with no window manager and with
// openbox (which runs no compositor): the recorder's size through the compact bar, the expanded
// window and the persona picker, and a dictation pasted into a GTK entry and into xterm.
//
// DRAVIK_DESKTOP_SHOTS=<folder> keeps the screenshots there.

#include <signal.h>

#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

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
    AppRunTest::TearDown();
  }

  void start_window_manager(WindowManager manager) {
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

  void start(const std::optional<Persona>& persona = std::nullopt) {
    write_dictation_state(data_dir(), persona);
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
  std::vector<BackgroundProcess> targets_;
  std::optional<BackgroundProcess> app_;
};

struct ManagerRow {
  const char* name;
  WindowManager manager;
};

void PrintTo(const ManagerRow& row, std::ostream* out) { *out << row.name; }

class RecorderOnTheDesktop : public DesktopTest,
                             public ::testing::WithParamInterface<ManagerRow> {};

// Ctrl+M goes back and forth between the bar and the expanded window; the bar stays a bar.
TEST_P(RecorderOnTheDesktop, TheBarIsABarHoweverOftenTheRecorderIsToggled) {
  ASSERT_NO_FATAL_FAILURE(start_window_manager(GetParam().manager));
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
  ASSERT_NO_FATAL_FAILURE(start_window_manager(GetParam().manager));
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

INSTANTIATE_TEST_SUITE_P(Managers, RecorderOnTheDesktop,
                         ::testing::Values(ManagerRow{"no_window_manager", WindowManager::None},
                                           ManagerRow{"openbox", WindowManager::Openbox}),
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
