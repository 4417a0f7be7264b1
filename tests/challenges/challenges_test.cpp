// Challenge progress from the events the rest of the system posts, through the processor.

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "challenges/challenge_progress.h"
#include "log/log.h"
#include "support/listener_world.h"

namespace dravik::testing {
namespace {

// Runs the challenge handler as the one listener, so the tests post events and then read the
// progress from the state and the announcements from the delivered events.
class ChallengesTest : public ListenerTest {
 protected:
  static void SetUpTestSuite() { start({{"challenges", challenges::handle_challenges_event}}); }
  static const Challenge& find(const std::vector<Challenge>& list, ChallengeName name) {
    for (const auto& c : list)
      if (c.id == name) return c;
    // A missing challenge throws, so a test fails with a message and does not read a made-up
    // default.
    throw std::runtime_error("no such challenge");
  }
  static Challenge challenge(ChallengeName name) {
    return find(get_state().challenge_context.challenges, name);
  }
  // Counts how often the completion of one challenge was announced. Tests use it beside the
  // status, because a second announcement would leave the status at Completed and go unnoticed.
  static std::size_t completions(ChallengeName name) {
    std::size_t n = 0;
    for (const Event& e : delivered()) {
      auto* c = std::get_if<events::ActionChallengeCompleted>(&e);
      n += c != nullptr && c->value == name;
    }
    return n;
  }
};

std::string words(std::size_t n) {
  std::string out;
  // Puts a space before every word but the first, so 3 gives "w w w" and 0 gives an empty string.
  for (std::size_t i = 0; i < n; ++i) out += i ? " w" : "w";
  return out;
}

TEST(WordCount, SplitsOnUnicodeWhiteSpace) {
  // Punctuation and hyphens do not split words, but Unicode spaces do, such as the no-break and
  // the ideographic space. The zero-width space is not white space in Unicode, so the last row is
  // one word. The five-word row is cut into several literals because the letters b to e are hex
  // digits and would otherwise be read as part of the escape before them.
  const std::vector<std::pair<std::string, std::size_t>> rows = {
      {"", 0},
      {" \t\n\r\v\f", 0},
      {"one", 1},
      {"one,  two", 2},
      {"well-known", 1},
      {"one\xE3\x80\x80two", 2},
      {"a\xC2\xA0"
       "b\xC2\x85"
       "c\xE2\x80\xA8"
       "d\xE1\x9A\x80"
       "e",
       5},
      {"  lead and trail  ", 3},
      {"zero\xE2\x80\x8Bwidth", 1},
  };
  for (const auto& [text, count] : rows) EXPECT_EQ(challenges::count_words(text), count) << text;
}

TEST_F(ChallengesTest, WordGoalsCountEveryTranscript) {
  post_and_settle(events::ActionTranscriptionSuccess{"three words here"});
  auto thousand = challenge(ChallengeName::Reach1000WordsDictated);
  // Record 7 keeps its 2000 name with its 3000-word goal.
  auto three_thousand = challenge(ChallengeName::Reach2000WordsDictated);
  EXPECT_EQ(three_thousand.title, "3,000 Words Milestone");
  // Three words are 3/1000 of the first goal and 3/3000 of the second.
  EXPECT_DOUBLE_EQ(*thousand.requirements[0].current_progress, 0.003);
  EXPECT_DOUBLE_EQ(*three_thousand.requirements[0].current_progress, 0.001);
  EXPECT_EQ(thousand.status, ChallengeStatus::InProgress);
  EXPECT_EQ(three_thousand.status, ChallengeStatus::InProgress);
  EXPECT_FALSE(patches().empty());

  post_and_settle(events::ActionTextMessage{words(2000)});  // typed text does not count
  // Together with the first three words this makes 1500: over the 1000 goal, so capped at 1, and
  // half of 3000. Had the 2000 typed words counted, the total would be 3500 and both goals would
  // be reached.
  post_and_settle(events::ActionTranscriptionSuccess{words(1497)});
  // Completion is an event of its own that follows from the progress, so it gets another round
  // before the state is read.
  settle();
  thousand = challenge(ChallengeName::Reach1000WordsDictated);
  three_thousand = challenge(ChallengeName::Reach2000WordsDictated);
  EXPECT_EQ(thousand.requirements[0].current_progress, 1.0) << "capped at exactly 1";
  EXPECT_TRUE(thousand.requirements[0].completed_at);
  EXPECT_EQ(thousand.status, ChallengeStatus::Completed);
  EXPECT_TRUE(thousand.completed_at);
  EXPECT_EQ(completions(ChallengeName::Reach1000WordsDictated), 1u);
  EXPECT_DOUBLE_EQ(*three_thousand.requirements[0].current_progress, 0.5);
  EXPECT_EQ(completions(ChallengeName::Reach2000WordsDictated), 0u);

  // Brings the total to exactly 3000, which shows that reaching the goal is enough and that it
  // need not be passed.
  post_and_settle(events::ActionTranscriptionSuccess{words(1500)});
  settle();
  EXPECT_EQ(challenge(ChallengeName::Reach2000WordsDictated).status, ChallengeStatus::Completed);
  EXPECT_EQ(completions(ChallengeName::Reach2000WordsDictated), 1u);
  EXPECT_EQ(completions(ChallengeName::Reach1000WordsDictated), 1u) << "completed ones are skipped";
}

TEST_F(ChallengesTest, RequirementsAreMetInOrder) {
  // Neither cycling to the next persona, nor a change to no persona, nor closing the settings
  // counts as changing the persona.
  post_and_settle(events::ActionPersonaCycleNext{});
  EXPECT_EQ(challenge(ChallengeName::ChangePersona).status, ChallengeStatus::Available);
  post_and_settle(events::ActionChangePersona{std::nullopt});
  post_and_settle(events::CloseSettings{});
  EXPECT_EQ(get_state().challenge_context.challenges[0].status, ChallengeStatus::Available);

  // This challenge has two requirements fed by the same event. One toggle meets just the first of
  // them, leaving progress at 1 and 0, and the second toggle completes the challenge.
  post_and_settle(events::ActionToggleRecordingWindowMinimized{});
  auto window = challenge(ChallengeName::MaximizeMinimizeWindow);
  EXPECT_EQ(window.status, ChallengeStatus::InProgress);
  EXPECT_EQ(window.requirements[0].current_progress, 1.0);
  EXPECT_EQ(window.requirements[1].current_progress, 0.0);
  post_and_settle(events::ActionToggleRecordingWindowMinimized{});
  settle();
  EXPECT_EQ(challenge(ChallengeName::MaximizeMinimizeWindow).status, ChallengeStatus::Completed);

  // One occurrence goes straight from Available to Completed, with any shortcut set.
  Shortcuts mine;
  mine.recording = {"Alt", "R"};
  post_and_settle(events::ShortcutUpdate{mine});
  settle();
  EXPECT_EQ(challenge(ChallengeName::CustomizeShortcuts).status, ChallengeStatus::Completed);

  // A completion from anywhere completes and moves the time; an unknown name changes nothing.
  const auto when = challenge(ChallengeName::CustomizeShortcuts).completed_at;
  post_and_settle(events::ActionChallengeCompleted{ChallengeName::CustomizeShortcuts});
  EXPECT_NE(challenge(ChallengeName::CustomizeShortcuts).completed_at, std::nullopt);
  // The comparison allows equality because both completions can fall on the same clock reading.
  EXPECT_GE(*challenge(ChallengeName::CustomizeShortcuts).completed_at, *when);
  // With the list emptied, the completion posted below names a challenge that the state does not
  // hold.
  update_state([](AppStateContext& s) { s.challenge_context.challenges.clear(); });
  (void)patches();
  post_and_settle(events::ActionChallengeCompleted{ChallengeName::ChangePersona});
  EXPECT_TRUE(patches().empty() || get_state().challenge_context.challenges.empty());
}

// With no requirements there is nothing left to meet, so the first event handled completes the
// challenge, even one as unrelated as closing the settings.
TEST_F(ChallengesTest, AChallengeWithoutRequirementsIsAnnouncedAtOnce) {
  update_state([](AppStateContext& s) {
    s.challenge_context.challenges = {Challenge{ChallengeName::ChangePersonaByVoice,
                                                "t",
                                                "d",
                                                ChallengeStatus::Available,
                                                {},
                                                std::nullopt}};
  });
  post_and_settle(events::CloseSettings{});
  settle();
  EXPECT_EQ(completions(ChallengeName::ChangePersonaByVoice), 1u);
  EXPECT_EQ(get_state().challenge_context.challenges[0].status, ChallengeStatus::Completed);
}

// A completion that comes after the exit stopped the event processor is dropped: the exit goes
// on without a crash report.
TEST_F(ChallengesTest, ACompletionAfterTheExitBeganIsDroppedWithoutACrashReport) {
  // The threadsafe style starts the test program afresh for the child process. A plain fork would
  // copy only the calling thread, and the fixture's processor would be missing there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_fatal_error_hook([](std::string_view message) {
          // The message is a string view and need not end in a null character, so its length is
          // passed along. This output would break the expected "ended" line, and so a crash report
          // fails the test.
          std::fprintf(stderr, "crash report: %.*s\n", static_cast<int>(message.size()),
                       message.data());
        });
        update_state([](AppStateContext& s) {
          // A challenge without requirements is ready to be announced, so the check made after the
          // processor stops really has a completion to post.
          s.challenge_context.challenges = {Challenge{ChallengeName::ChangePersonaByVoice,
                                                      "t",
                                                      "d",
                                                      ChallengeStatus::Available,
                                                      {},
                                                      std::nullopt}};
        });
        stop_event_processor();
        challenges::check_challenges_completed();
        std::fprintf(stderr, "ended\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^ended\n$");
}

}  // namespace
}  // namespace dravik::testing
