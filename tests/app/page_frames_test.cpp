// Frames inside one of the app's pages never reach its bridge, whatever their address: only
// the page's own top document may call a command.
#include "app/app_world.h"
#include "state/state.h"

namespace dravik::testing {
namespace {

using nlohmann::json;

class PageFrames : public AppWorldTest {};

TEST_F(PageFrames, NoFrameOfAnAppPageChangesASetting) {
  open_fresh("settings", events::OpenSettings{});
  post_and_wait(events::ActionChangeOpenSettingsOnStart{true});
  ASSERT_TRUE(get_state().settings_window_context.open_settings_on_start);

  run_script("settings", "location.href = '/frames.html';");
  json frames = wait_for_tag("settings", "frames");
  ASSERT_TRUE(frames.is_object()) << "the frames page did not report";
  EXPECT_EQ(frames["count"], 3) << frames;
  // Whatever a frame reached is delivered by now: the page reported after its frames, and its
  // report went through the same bridge.
  pump_for(std::chrono::milliseconds(500));
  delivered();
  EXPECT_TRUE(get_state().settings_window_context.open_settings_on_start)
      << "a frame changed the setting";
  EXPECT_EQ(latest("settings", "changed"), json()) << "a frame called the bridge";

  // The window's own page again, for the tests after this one.
  forget_reports("settings");
  run_script("settings", "location.href = '/settings.html';");
  EXPECT_TRUE(wait_until_ready("settings"));
}

}  // namespace
}  // namespace dravik::testing
