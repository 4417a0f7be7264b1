// The paste keys through the RemoteDesktop portal on real desktops: into a native Wayland GTK
// entry focused on KWin (which asks nobody for a keyboard-only session) and on mutter (whose
// consent dialog the test answers with mutter's own keyboard), the entry pastes what the
// clipboard holds, characters outside the keyboard's layout included.

#include "platform/portal/portal_paste.h"

#include <gtest/gtest.h>

#include <future>

#include "support/headless_desktop.h"
#include "support/temp_home.h"

namespace dravik::platform {
namespace {
using testing::BackgroundProcess;
using testing::Compositor;
using testing::EntryWindow;
using testing::HeadlessDesktop;
using testing::TempHome;

constexpr const char* kClipboardText = "dictée à 5 € 中文";

class PortalPasteTest : public ::testing::TestWithParam<Compositor> {};

TEST_P(PortalPasteTest, PasteKeysPasteTheClipboardIntoANativeEntry) {
  TempHome home;
  HeadlessDesktop desktop(GetParam(), home.root() / "desktop");
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  EntryWindow entry(EntryWindow::Backend::Wayland, home.root() / "entry");
  ASSERT_TRUE(entry.ready()) << entry.output();
  ASSERT_TRUE(desktop.focus(entry)) << entry.output();

  // On KWin a Wayland client owns the clipboard through data-control (wl-copy); on mutter,
  // which lacks data-control, the X selection reaches the native entry.
  std::optional<BackgroundProcess> owner;
  if (GetParam() == Compositor::KWin) {
    owner.emplace(std::vector<std::string>{"wl-copy", "--foreground", kClipboardText},
                  home.root() / "wl-copy.out");
  } else {
    owner.emplace(std::vector<std::string>{"sh", "-c",
                                           std::string("printf %s '") + kClipboardText +
                                               "' | xclip -selection clipboard -i "
                                               "-quiet"},
                  home.root() / "xclip.out");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<std::string> tokens;
  auto opening = std::async(std::launch::async, [&] {
    return PortalPaste::create(PortalPasteOptions{
        .keep_restore_token = [&](const std::string& token) { tokens.push_back(token); },
    });
  });
  // mutter's dialog takes the focus once it is up; Tab three times reaches "Share", Return
  // presses it. The dialog's process starts on demand, so the keys go again until it answers.
  for (int tries = 0; GetParam() == Compositor::Mutter && tries < 10 &&
                      opening.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
       ++tries) {
    ASSERT_EQ(desktop.press({"15:d", "15:u", "15:d", "15:u", "15:d", "15:u", "28:d", "28:u"}), "");
  }
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "no answer to the consent dialog" << desktop.logs();
  auto paste = opening.get();
  ASSERT_TRUE(paste.ok()) << paste.error() << desktop.logs();
  ASSERT_TRUE(desktop.focus(entry)) << entry.output();

  struct Row {
    PasteKeys keys;
    std::string expected;
  };
  const Row kRows[] = {
      {PasteKeys::ControlV, kClipboardText},
      // A GTK entry pastes the clipboard on Shift+Insert too.
      {PasteKeys::ShiftInsert, std::string(kClipboardText) + kClipboardText},
  };
  for (const Row& row : kRows) {
    ASSERT_TRUE((*paste)->send_paste(row.keys).ok());
    EXPECT_EQ(entry.wait_for_text(row.expected), row.expected) << entry.output();
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, PortalPasteTest,
                         ::testing::Values(Compositor::KWin, Compositor::Mutter),
                         [](const auto& info) {
                           return info.param == Compositor::KWin ? "KWin" : "Mutter";
                         });

}  // namespace
}  // namespace dravik::platform
