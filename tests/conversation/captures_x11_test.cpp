// Screenshot and selected text by shortcut, on the shared Xvfb display.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "conversation/captures.h"
#include "conversation/pipeline.h"
#include "state/state.h"
#include "support/focused_x_client.h"
#include "support/log_capture.h"
#include "support/output_world.h"

namespace dravik::testing {
namespace {

using conversation::conversation_pipeline;

// The fixture adds nothing of its own: it gives these tests a suite name, while waiting, state and
// folders come from OutputTest.
class CapturesX11Test : public OutputTest {};

// Shifts six bits per character into bits and takes a byte off whenever at least eight are
// waiting. TWFu gives 19, 22, 5 and 46; after the second to fourth characters 4, 2 and 0 bits stay
// behind, and the result is Man. Characters before the padding must come from the alphabet.
std::vector<std::uint8_t> from_base64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

TEST_F(CapturesX11Test, AScreenshotJoinsAsAnImageAndIsSavedBesideTheRecordings) {
  set_state([](AppStateContext& state) {
    state.conversation_context.screenshot_state = ScreenshotState::Screenshotting;
  });
  // An empty start lets the count of one file below stand for this capture alone.
  std::filesystem::remove_all(cache_dir() / "audio");

  conversation_pipeline().start_screenshot();

  auto image = wait_for_event<events::ActionAddImage>();
  ASSERT_TRUE(image);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(image->value.starts_with(prefix));
  std::vector<std::uint8_t> png = from_base64(image->value.substr(prefix.size()));
  // Width and height end at byte 23 of a PNG, so the reads below need this length. Both are
  // big-endian: 1280 arrives as 0, 0, 5, 0, since 5 * 256 is 1280.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  // The IHDR chunk: 1280 x 720.
  EXPECT_EQ((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19], 1280);
  EXPECT_EQ((png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23], 720);

  // The event and the return to Idle are two separate results, so the test waits for the second as
  // well before it looks at the folder.
  AppStateContext state = wait_for_state([](const AppStateContext& s) {
    return s.conversation_context.screenshot_state == ScreenshotState::Idle;
  });
  EXPECT_EQ(state.conversation_context.screenshot_state, ScreenshotState::Idle);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(cache_dir() / "audio"))
    files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("screenshot_"));
  EXPECT_EQ(std::filesystem::file_size(files[0]), png.size());
}

TEST_F(CapturesX11Test, SelectedTextJoinsWithoutAKeyPress) {
  // This client would die of a Ctrl+C, so its survival and the empty list of key presses show that
  // the text was read from the selection and not through a copy shortcut.
  FocusedXClient terminal({.dies_on_ctrl_c = true, .selected_text = "tail -f /var/log/syslog"});
  ASSERT_TRUE(terminal.ready());

  conversation_pipeline().copy_selected_text();

  auto text = wait_for_event<events::ActionAddText>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, "tail -f /var/log/syslog");
  EXPECT_TRUE(terminal.alive());
  EXPECT_TRUE(terminal.key_presses().empty());
  EXPECT_EQ(get_state().conversation_context.copy_text_state, CopyTextState::Idle);
}

// A capture that fails adds nothing, says so in plain words, gives the reason to the log and
// frees its shortcut for the next try.
TEST_F(CapturesX11Test, AFailedCaptureIsShownAndLogged) {
  struct Row {
    const char* name;
    std::function<void()> capture;
    const char* shown;
    const char* logged;
  };
  const Row rows[] = {
      {"a screenshot with no X server to capture",
       [] {
         set_state([](AppStateContext& state) {  // as the listener does before it starts the thread
           state.conversation_context.screenshot_state = ScreenshotState::Screenshotting;
         });
         // A copy, because setenv may invalidate the pointer getenv returned; the later row and
         // tests need the display back.
         const std::string display = std::getenv("DISPLAY");
         setenv("DISPLAY", ":64999", 1);  // no X server answers here
         conversation::run_screenshot_thread(cache_dir());
         setenv("DISPLAY", display.c_str(), 1);
       },
       "The screenshot could not be taken.", "error Failed to make screenshot: "},
      {"selected text held by a hung application",
       [] {
         FocusedXClient hung(
             {.selected_text = "never handed over", .answers_selection_requests = false});
         ASSERT_TRUE(hung.ready());
         conversation_pipeline().copy_selected_text();
       },
       "The selected text could not be read.", "error Error getting text from clipboard: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Run again for each row, so that the single error expected below can only be this row's.
    SetUp();
    std::filesystem::remove_all(cache_dir() / "audio");
    LogCapture log;
    row.capture();
    AppStateContext state = get_state();
    EXPECT_EQ(state.conversation_context.screenshot_state, ScreenshotState::Idle);
    EXPECT_EQ(state.conversation_context.copy_text_state, CopyTextState::Idle);
    ASSERT_EQ(state.errors.size(), 1u);
    EXPECT_EQ(state.errors[0].message, row.shown);
    EXPECT_THAT(log.text(), ::testing::HasSubstr(row.logged));
    EXPECT_EQ(delivered_names(), std::vector<std::string>{});
    // The folder was removed above, so a failed capture must not even create it.
    EXPECT_FALSE(std::filesystem::exists(cache_dir() / "audio"));
  }
}

// A screenshot that cannot be written whole leaves no cut file behind; the image still joins.
TEST_F(CapturesX11Test, AScreenshotThatCannotBeSavedWholeLeavesNoFile) {
  set_state([](AppStateContext& state) {
    state.conversation_context.screenshot_state = ScreenshotState::Screenshotting;
  });
  std::filesystem::remove_all(cache_dir() / "audio");
  // directory_iterator throws on a missing folder, so it has to exist even when the save fails.
  std::filesystem::create_directories(cache_dir() / "audio");
  LogCapture log;
  {
    // Files of this process may grow to 100 bytes, far below any PNG of the screen.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ ends the process by default. Ignored, it lets the write fail with EFBIG, whose text
    // the log check expects.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops; without privileges a lowered hard limit could not be raised
    // again. The limit covers the whole process, so it is lifted before the checks below.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    conversation::run_screenshot_thread(cache_dir());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  EXPECT_TRUE(wait_for_event<events::ActionAddImage>());
  EXPECT_EQ(get_state().conversation_context.screenshot_state, ScreenshotState::Idle);
  EXPECT_THAT(log.text(), ::testing::HasSubstr("File too large"));
  EXPECT_THAT(log.text(), ::testing::HasSubstr("error Error saving screenshot: "));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(cache_dir() / "audio")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(CapturesX11Test, NothingSelectedJoinsAsEmptyText) {
  // White space alone counts as no text: it is trimmed to an empty string, and the event still
  // comes.
  FocusedXClient blank({.selected_text = " \t\n"});
  ASSERT_TRUE(blank.ready());
  conversation_pipeline().copy_selected_text();
  auto text = wait_for_event<events::ActionAddText>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, "");
}

}  // namespace
}  // namespace dravik::testing
