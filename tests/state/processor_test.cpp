/*
 * Checks how events reach their listeners, how audio blocks reach theirs, and how elapsed times
 * are written as text. An event test takes its number from begin_test, registers listeners that
 * write into a Journal, sends tagged events and then waits on the journal, because the events are
 * delivered apart from the sending thread. The audio tests need no journal: notify_audio_listeners
 * hands back the listeners' result, so what they recorded is read right after the call. Since the
 * lists are shared by the whole process, counts and names are compared relative to what earlier
 * tests left there.
 */
#include "state/processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "support/store_support.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;

// The processor and its lists live for the process, so listeners of earlier
// tests stay registered: each listener acts only while its own test runs.
std::atomic<int> current_test{0};

// call_once starts the processor on the first call only, whichever test that is. Later calls just
// raise the number, which switches off the listeners that hold an older one. The first test gets
// 1, so 0 belongs to no test.
int begin_test() {
  static std::once_flag started;
  std::call_once(started, [] { start_event_processor(testing::test_shell()); });
  return ++current_test;
}

Event tagged(std::string text) { return events::ActionRemoveError{std::move(text)}; }

// Undoes tagged(). An event of another kind gives an empty tag instead of an error.
std::string tag_of(const Event& event) {
  if (auto* e = std::get_if<events::ActionRemoveError>(&event)) return e->value;
  return {};
}

// What the listeners of one test saw, in delivery order.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Returns once count entries are there or the time is up, and does not fail by itself: a timeout
  // shows as a list that is too short in the caller's comparison. The whole list is copied, so
  // entries beyond count show up too.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds within = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, within, [&] { return entries_.size() >= count; });
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// The name is copied but the journal is held by reference, so the journal has to live as long as
// its test's number is current. An event tagged "e" seen by "first" is written as "first:e".
ListenerCallback recorder(int test, Journal& journal, std::string name) {
  return [test, &journal, name](const Event& event, AppHandle&) -> Status {
    // This check comes before the journal is touched, because the journal of an earlier test no
    // longer exists.
    if (current_test != test) return Ok{};
    journal.add(name + ":" + tag_of(event));
    return Ok{};
  };
}

TEST(Processor, AFailingListenerIsLoggedAndTheOthersStillRun) {
  const int test = begin_test();
  Journal journal;
  testing::clear_log_lines();
  add_listener("first", recorder(test, journal, "first"));
  // Registered between the two recorders, so "last:e" can only appear if delivery went on past the
  // error. It writes nothing to the journal, which is why the test waits for two entries and not
  // three.
  add_listener("failing", [test](const Event&, AppHandle&) -> Status {
    if (current_test != test) return Ok{};
    return make_error("the listener broke");
  });
  add_listener("last", recorder(test, journal, "last"));
  ASSERT_TRUE(send_event(tagged("e")));
  EXPECT_EQ(journal.wait_for(2), (std::vector<std::string>{"first:e", "last:e"}));
  EXPECT_EQ(testing::count_log_lines("error Error processing event: the listener broke"), 1);
}

TEST(Processor, AnEventPostedByAListenerComesAfterTheCurrentOne) {
  const int test = begin_test();
  Journal journal;
  add_listener("poster", [test, &journal](const Event& event, AppHandle&) -> Status {
    if (current_test != test) return Ok{};
    journal.add("poster:" + tag_of(event));
    // Only "one" is answered with a new event; answering "two" as well would post without end. The
    // result of send_event becomes the listener's own result.
    if (tag_of(event) == "one") return send_event(tagged("two"));
    return Ok{};
  });
  add_listener("same", recorder(test, journal, "same"));
  add_listener("same", recorder(test, journal, "same"));
  ASSERT_TRUE(send_event(tagged("one")));
  // Three listeners times two events make six entries. All three see "one" before any sees "two",
  // though "two" was sent while "one" was still being delivered.
  EXPECT_EQ(journal.wait_for(6), (std::vector<std::string>{"poster:one", "same:one", "same:one",
                                                           "poster:two", "same:two", "same:two"}))
      << "both listeners of the same name are called";
}

TEST(Processor, KeepsTheOrderOfEachSender) {
  const int test = begin_test();
  Journal journal;
  add_listener("order", recorder(test, journal, "o"));
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([t] {
      // The number holds both sender and position: sender 2 sends 2000 to 2249, so 2007 is its
      // eighth event. A failed ASSERT here leaves only this thread's lambda, not the test.
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(send_event(tagged(std::to_string(t * 1000 + i))));
    });
  }
  for (auto& sender : senders) sender.join();
  const auto seen = journal.wait_for(1000);
  ASSERT_EQ(seen.size(), 1000u);
  // Starts at -1 so that position 0, the first of each sender, already counts as greater.
  std::vector<int> last(4, -1);
  for (const auto& entry : seen) {
    // Cuts off the two characters "o:" that the recorder puts in front.
    int n = std::stoi(entry.substr(2));
    // Only the order within one sender is checked; the four senders may interleave in any way.
    EXPECT_GT(n % 1000, last[n / 1000]) << entry;
    last[n / 1000] = n % 1000;
  }
}

// Registering from the main thread must not wait for a delivery in progress,
// which may itself be waiting for the main thread.
TEST(Processor, RegisteringNeverWaitsForADelivery) {
  const int test = begin_test();
  Journal journal;
  std::promise<void> entered;
  std::promise<void> registered;
  // A shared future can be copied into the listener, which a plain future cannot.
  auto registered_future = registered.get_future().share();
  add_listener(
      "waits",
      [test, registered_future, &entered, &journal](const Event& event, AppHandle&) -> Status {
        if (current_test != test) return Ok{};
        if (tag_of(event) == "block") {
          // A promise can be set only once, so this must stay within the "block" branch; "next"
          // passes through the same listener.
          entered.set_value();
          registered_future.wait_for(10s);
        }
        journal.add("waits:" + tag_of(event));
        return Ok{};
      });
  ASSERT_TRUE(send_event(tagged("block")));
  // Makes sure the delivery of "block" is under way before the next listener is registered.
  entered.get_future().wait();
  add_listener("added", recorder(test, journal, "added"));
  registered.set_value();
  ASSERT_TRUE(send_event(tagged("next")));
  // There is no "added:block": a listener registered during a delivery takes part from the next
  // event on.
  EXPECT_EQ(journal.wait_for(3),
            (std::vector<std::string>{"waits:block", "waits:next", "added:next"}));
}

TEST(Processor, ASlowListenerWritesOneTimingLine) {
  const int test = begin_test();
  Journal journal;
  add_listener("quick", recorder(test, journal, "quick"));
  add_listener("slow listener", [test, &journal](const Event& event, AppHandle&) -> Status {
    if (current_test != test) return Ok{};
    std::this_thread::sleep_for(120ms);
    journal.add("slow:" + tag_of(event));
    return Ok{};
  });
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(send_event(tagged("x")));
  journal.wait_for(2);
  std::this_thread::sleep_for(50ms);  // the line follows the call
  const std::string out = ::testing::internal::GetCapturedStdout();
  // MatchesRegex has to match the whole output, so a line for the quick listener would fail the
  // test too. The raw string runs over a line break on purpose: it matches the newline that ends
  // the output.
  EXPECT_THAT(out, ::testing::MatchesRegex(
                       R"(slow listener took: [0-9.]+m?s to process event ActionRemoveError\("x"\)
)"));
}

// The start-up line prints this list: it must be the processor's own, in delivery order.
TEST(Processor, NamesItsListenersInTheOrderTheyWereAdded) {
  add_listener("named first", [](const Event&, AppHandle&) -> Status { return Ok{}; });
  add_listener("named second", [](const Event&, AppHandle&) -> Status { return Ok{}; });
  const std::vector<std::string> names = listener_names();
  ASSERT_GE(names.size(), 2u);
  // Only the last two names are compared, as listeners of earlier tests may stand before them.
  EXPECT_EQ((std::vector<std::string>(names.end() - 2, names.end())),
            (std::vector<std::string>{"named first", "named second"}));
}

TEST(Processor, ElapsedTimeText) {
  struct Row {
    std::int64_t nanos;
    const char* text;
  };
  // Below one second the text is in ms, from there on in s, and zeros at the end of the fraction
  // are dropped: 51'204'000 gives 51.204ms, 999'999'999 is still in ms, and 1'500'000'000 gives
  // 1.5s.
  const std::vector<Row> rows = {
      {51'000'000, "51ms"},          {51'204'000, "51.204ms"}, {50'900'000, "50.9ms"},
      {51'000'001, "51.000001ms"},   {1'500'000'000, "1.5s"},  {2'000'000'000, "2s"},
      {999'999'999, "999.999999ms"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_elapsed(row.nanos), row.text) << row.nanos;
}

TEST(AudioListeners, StopAtTheFirstErrorAndReturnIt) {
  const int test = begin_test();
  std::vector<std::string> calls;
  std::vector<std::size_t> sizes;
  auto listener = [&, test](std::string name, bool fails) {
    // name and fails are parameters of the outer lambda and gone when it returns, so they are
    // copied; calls and sizes belong to the test and are shared by reference.
    return [&, test, name, fails](std::vector<std::int16_t> block) -> Status {
      if (current_test != test) return Ok{};
      calls.push_back(name);
      sizes.push_back(block.size());
      if (fails) return make_error(name + " failed");
      return Ok{};
    };
  };
  add_audio_listener(listener("first", false));
  add_audio_listener(listener("second", true));
  add_audio_listener(listener("third", false));
  Status result = notify_audio_listeners({1, 2, 3});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "second failed");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3}));
  calls.clear();
  sizes.clear();
  EXPECT_FALSE(notify_audio_listeners({}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0})) << "an empty block is still offered";
  // No test has the number 0, so the listeners left in the list stop using this test's vectors,
  // and "second" no longer fails the blocks of later tests.
  current_test = 0;
}

// Listeners of pages that are gone leave the list: a page that reloads many
// times costs each block one listener, and the live one still gets every block.
TEST(AudioListeners, ThoseWhosePageIsGoneAreRemoved) {
  const int test = begin_test();
  const std::size_t before = audio_listener_count();
  std::vector<int> live_sizes;
  add_audio_listener(
      [&, test](std::vector<std::int16_t> block) -> Status {
        if (current_test == test) live_sizes.push_back(static_cast<int>(block.size()));
        return Ok{};
      },
      [] { return true; });
  std::atomic<int> gone_calls = 0;
  for (int reload = 0; reload < 50; ++reload) {
    // The flag is shared with the listener's predicate, which may still be asked after this round
    // of the loop has ended.
    auto open = std::make_shared<std::atomic<bool>>(true);
    add_audio_listener(
        [&, test](std::vector<std::int16_t>) -> Status {
          if (current_test == test) ++gone_calls;
          return Ok{};
        },
        [open] { return open->load(); });
    ASSERT_TRUE(notify_audio_listeners({1}));
    open->store(false);  // the page reloads
    // At most the live listener and the page just closed are added to the earlier ones. The exact
    // count, with the closed page gone, is checked after the last block.
    EXPECT_LE(audio_listener_count(), before + 2) << "reload " << reload;
  }
  ASSERT_TRUE(notify_audio_listeners({1, 2}));
  EXPECT_EQ(audio_listener_count(), before + 1);
  EXPECT_EQ(gone_calls, 50) << "each page got its blocks while it was there, none after";
  // Fifty blocks in the loop and one after it; the last one has two samples.
  EXPECT_EQ(live_sizes.size(), 51u);
  EXPECT_EQ(live_sizes.back(), 2);
  current_test = 0;
}

// A fresh process (a death-test child) has no listener at all.
TEST(ProcessorDeathTest, WithoutListenersEventsAndBlocksAreDroppedQuietly) {
  // The "threadsafe" style runs the test binary anew for the child, so it does not inherit the
  // listeners registered by the tests before it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        std::FILE* out = std::tmpfile();
        ::dup2(::fileno(out), 1);
        start_event_processor(testing::test_shell());
        for (int i = 0; i < 10; ++i) {
          // The exit code tells which step failed: 2 for an event, 3 for a block, 4 for output.
          // Standard output shares its file offset with the temporary file, so a position of 0 at
          // the end means nothing was printed.
          if (!send_event(tagged("dropped"))) std::_Exit(2);
        }
        if (!notify_audio_listeners({1, 2})) std::_Exit(3);
        std::this_thread::sleep_for(100ms);
        std::fflush(stdout);
        std::_Exit(std::ftell(out) == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dravik
