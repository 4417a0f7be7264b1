// Real windows under Xvfb: building, geometry and its events, closing, the main thread.
#include <gmock/gmock.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell_fixture.h"
#include "support/screen_pixel.h"

namespace dravik::testing {
namespace {

using platform::CloseDecision;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowEvent;
using ::testing::HasSubstr;

class ShellWindow : public ShellTest {
 protected:
  // Records the window's events.
  void watch(const std::string& label) {
    shell().add_window_event_handler(
        label, [this](const WindowEvent& event) { events_.push_back(event); });
  }
  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> out;
    for (const auto& event : events_) {
      if (const auto* e = std::get_if<E>(&event)) out.push_back(*e);
    }
    return out;
  }
  std::vector<WindowEvent> events_;
};

TEST_F(ShellWindow, MoveAndResizeReportTheNewGeometry) {
  open_window(page_window("geometry", "plain.html"));
  watch("geometry");

  shell().set_position("geometry", PhysicalPosition{321, 234});
  ASSERT_TRUE(pump_until([&] {
    auto moves = events_of<platform::WindowMoved>();
    return !moves.empty() && moves.back().position.x == 321 && moves.back().position.y == 234;
  })) << "no move event with the new position";

  shell().set_size("geometry", platform::LogicalSize{500, 300});
  ASSERT_TRUE(pump_until([&] {
    auto sizes = events_of<platform::WindowResized>();
    return !sizes.empty() && sizes.back().size.width == 500 && sizes.back().size.height == 300;
  })) << "no resize event with the new size";

  // Queries from another thread wait for the main thread, which keeps pumping here.
  Result<PhysicalPosition> position = make_error("not asked");
  Result<PhysicalSize> size = make_error("not asked");
  bool asked = false;
  std::thread worker([&] {
    position = shell().inner_position("geometry");
    size = shell().inner_size("geometry");
    asked = true;
  });
  bool answered = pump_until([&] { return asked; });
  worker.join();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(position.ok()) << position.error();
  EXPECT_EQ(position->x, 321);
  EXPECT_EQ(position->y, 234);
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(size->width, 500u);
  EXPECT_EQ(size->height, 300u);
}

TEST_F(ShellWindow, CloseCanBeRefused) {
  open_window(page_window("closing", "plain.html"));
  watch("closing");
  CloseDecision decision = CloseDecision::Refuse;
  int asked = 0;
  shell().add_close_request_handler("closing", [&] {
    ++asked;
    return decision;
  });

  shell().close("closing");
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(shell().window_exists("closing"));
  EXPECT_EQ(shell().is_visible("closing").value(), true);
  EXPECT_TRUE(events_of<platform::WindowDestroyed>().empty());

  decision = CloseDecision::Allow;
  shell().close("closing");
  ASSERT_TRUE(pump_until([&] { return !events_of<platform::WindowDestroyed>().empty(); }));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(shell().window_exists("closing"));
  for (const auto& label : shell().window_labels()) EXPECT_NE(label, "closing");
  EXPECT_FALSE(shell().inner_size("closing").ok());
}

TEST_F(ShellWindow, BuildsWithTheRequestedProperties) {
  Result<std::vector<platform::MonitorInfo>> monitors = shell().available_monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  const platform::MonitorInfo& screen = monitors->front();
  EXPECT_EQ(screen.position.x, 0);
  EXPECT_EQ(screen.position.y, 0);
  EXPECT_GT(screen.size.width, 1000u);
  EXPECT_EQ(screen.scale_factor, 1.0);

  // The settings window's shape: hidden, fixed size, no frame, centred.
  platform::WindowOptions options = page_window("fixed", "plain.html");
  options.position.reset();
  options.inner_size = {1000, 670};
  options.resizable = false;
  options.visible = false;
  options.decorations = false;
  options.transparent = true;
  options.centered = true;
  open_window(options);
  EXPECT_EQ(shell().is_visible("fixed").value(), false);

  shell().show("fixed");
  EXPECT_EQ(shell().is_visible("fixed").value(), true);
  pump_for(std::chrono::milliseconds(200));
  Result<PhysicalSize> size = shell().inner_size("fixed");
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->width, 1000u);
  EXPECT_EQ(size->height, 670u);
  Result<PhysicalPosition> position = shell().inner_position("fixed");
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->x, static_cast<int>(screen.size.width - 1000) / 2);
  EXPECT_EQ(position->y, static_cast<int>(screen.size.height - 670) / 2);
  EXPECT_EQ(shell().is_minimized("fixed").value(), false);

  // A minimum size holds against a smaller size once the window may be resized.
  shell().set_resizable("fixed", true);
  shell().set_min_size("fixed", platform::LogicalSize{700, 450});
  shell().set_size("fixed", platform::LogicalSize{300, 200});
  ASSERT_TRUE(pump_until([&] {
    Result<PhysicalSize> now = shell().inner_size("fixed");
    return now.ok() && now->width == 700 && now->height == 450;
  })) << "the window did not take its minimum size";

  shell().hide("fixed");
  EXPECT_EQ(shell().is_visible("fixed").value(), false);

  Status duplicate = shell().create_window(options);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "a window labelled `fixed` already exists");
}

TEST_F(ShellWindow, DispatchRunsOnTheMainThreadAndFreesTheWork) {
  auto token = std::make_shared<int>(0);
  std::thread::id ran_on;
  bool ran = false;
  std::thread worker([&, token] {
    shell().dispatch([&, token] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return ran; }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(shell().is_main_thread());
  pump_for(std::chrono::milliseconds(20));
  EXPECT_EQ(token.use_count(), 1) << "the dispatched work was not freed";
}

// Another thread's wait for the main thread: answered while the loop turns, an
// error instead of a hang while the loop is stuck or once it has ended, and
// work that was waited for in vain still runs safely later.
TEST_F(ShellWindow, AWaitForTheMainThreadIsAnsweredOrFailsButNeverHangs) {
  struct Asked {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Status> result;
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
  };
  auto ask_from_worker = [](Asked& asked) {
    return std::thread([&asked] {
      Status result = shell().ask([&asked] {
        asked.ran_on = std::this_thread::get_id();
        asked.ran = true;
      });
      std::lock_guard lock(asked.mutex);
      asked.result = std::move(result);
      asked.changed.notify_all();
    });
  };
  auto answered = [](Asked& asked) {
    std::lock_guard lock(asked.mutex);
    return asked.result.has_value();
  };

  {
    SCOPED_TRACE("the loop turns");
    Asked asked;
    std::thread worker = ask_from_worker(asked);
    bool done = pump_until([&] { return answered(asked); });
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(asked.result->ok()) << asked.result->error();
    EXPECT_TRUE(asked.ran);
    EXPECT_EQ(asked.ran_on, std::this_thread::get_id());
  }
  {
    SCOPED_TRACE("the loop is stuck in work of its own until the wait is over");
    Asked asked;
    std::thread worker;
    shell().dispatch([&] {
      worker = ask_from_worker(asked);
      std::unique_lock lock(asked.mutex);
      asked.changed.wait_for(lock, std::chrono::seconds(60),
                             [&] { return asked.result.has_value(); });
    });
    bool done = pump_until([&] { return answered(asked); }, std::chrono::seconds(60));
    ASSERT_TRUE(done);
    EXPECT_FALSE(asked.result->ok());
    EXPECT_THAT(asked.result->error(), HasSubstr("did not answer"));
    // The loop turns again and runs the work nobody waits for any more.
    EXPECT_TRUE(pump_until([&] { return asked.ran.load(); }));
    worker.join();
  }
  {
    SCOPED_TRACE("the loop ends while a wait is on");
    Asked asked;
    std::thread worker;
    shell().dispatch([&] {
      worker = ask_from_worker(asked);
      gtk_main_quit();
    });
    shell().run();
    std::unique_lock lock(asked.mutex);
    ASSERT_TRUE(asked.changed.wait_for(lock, std::chrono::seconds(60),
                                       [&] { return asked.result.has_value(); }));
    EXPECT_THAT(asked.result->error(), HasSubstr("the main loop has ended"));
    lock.unlock();
    worker.join();
    SCOPED_TRACE("and once it has ended");
    Status late = shell().ask([] {});
    EXPECT_TRUE(late.ok()) << "the main thread itself runs its work at once";
    Asked after;
    ask_from_worker(after).join();
    EXPECT_THAT(after.result->error(), HasSubstr("the main loop has ended"));
  }
}

// The application lives in its tray: destroying its last window (a finished or dismissed
// onboarding, before the settings window follows) must not end the loop; only quit() does.
TEST_F(ShellWindow, RunGoesOnAfterTheLastWindowIsDestroyed) {
  for (const auto& label : shell().window_labels()) shell().close(label);
  ASSERT_TRUE(pump_until([&] { return shell().window_labels().empty(); }));
  open_window(page_window("last", "plain.html"));
  // Shared: work left queued by a loop that ended early runs in a later test's pumping.
  auto after_destroy = std::make_shared<std::atomic<bool>>(false);
  shell().add_window_event_handler("last", [after_destroy](const WindowEvent& event) {
    if (!std::holds_alternative<platform::WindowDestroyed>(event)) return;
    ShellTest::shell().dispatch([after_destroy] {
      *after_destroy = true;
      ShellTest::shell().quit();
    });
  });
  shell().dispatch([] { ShellTest::shell().close("last"); });

  std::atomic<bool> ended{false};
  std::atomic<bool> timed_out{false};
  std::thread guard([&] {
    for (int i = 0; i < 1000 && !ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
      timed_out = true;
      shell().quit();
    }
  });
  shell().run();
  ended = true;
  guard.join();
  EXPECT_FALSE(timed_out) << "quit() did not end the loop";
  EXPECT_TRUE(*after_destroy) << "the loop ended with its last window";
  EXPECT_FALSE(shell().window_exists("last"));
}

// Where no compositor runs, a transparent window is cut to what its page paints. A page that
// keeps painting (a spinner, the recorder's meters) and then shrinks or grows is cut to its new
// size at once, not when the next of its seldom snapshots comes round.
TEST_F(ShellWindow, AWindowCutToItsPageFollowsThePageAsItShrinksAndGrows) {
  platform::WindowOptions options = page_window("shape", "shape.html");
  options.transparent = true;
  options.decorations = false;
  open_window(options);
  const std::array<int, 3> box_blue{0x1f, 0x6f, 0xeb};
  // Inside the large box, outside the small one.
  const int ring[] = {20 + 200, 20 + 150};
  const std::optional<std::array<int, 3>> screen = screen_pixel(1900, 1060);
  ASSERT_TRUE(screen);
  ASSERT_TRUE(pump_until([&] { return screen_pixel(ring[0], ring[1]) == box_blue; }))
      << "the page's box never showed";
  // Long enough for the cut to have been the same for several snapshots: it is steady.
  pump_for(std::chrono::milliseconds(1500));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* size : {"small", "large"}) {
      shell().evaluate_script("shape", "resize()");
      const std::size_t count = reports("shape").size() + 1;
      ASSERT_EQ(wait_for_report("shape", count), size);
      const auto changed = std::chrono::steady_clock::now();
      const std::array<int, 3> wanted = std::string(size) == "small" ? *screen : box_blue;
      EXPECT_TRUE(pump_until([&] { return screen_pixel(ring[0], ring[1]) == wanted; },
                             std::chrono::milliseconds(2500)));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - changed);
      // A steady page is snapshot every 2 s: a cut waiting for that keeps the old shape.
      EXPECT_LT(took.count(), 600)
          << "the cut followed the " << size << " box after " << took.count() << " ms";
      // And it holds while the page goes on painting.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      int flipped = 0;
      while (std::chrono::steady_clock::now() < until) {
        pump_for(std::chrono::milliseconds(50));
        flipped += screen_pixel(ring[0], ring[1]) == wanted ? 0 : 1;
      }
      EXPECT_EQ(flipped, 0) << "the cut of the " << size << " box did not hold";
    }
  }
}

TEST_F(ShellWindow, PagesRender) {
  open_window(page_window("render", "bridge.html"));
  // The page's background, below its heading.
  const std::array<int, 3> page_blue{0x1f, 0x6f, 0xeb};
  bool painted = pump_until([&] { return screen_pixel(20 + 320, 20 + 350) == page_blue; },
                            std::chrono::seconds(10));
  EXPECT_TRUE(painted) << "the page's colour never reached the screen";
  // For a person to look at: DRAVIK_SHELL_SCREENSHOT=shot.png saves the whole screen.
  EXPECT_TRUE(save_screen_if_asked("DRAVIK_SHELL_SCREENSHOT"));
}

}  // namespace
}  // namespace dravik::testing
