// Quitting while a dictation is still being worked on: the exit stops the event processor
// first, and each kind of worker then hands in its result (a transcript, a streamed answer, a
// tool's reply, a screenshot). Nobody is left to take it, which is no fault: the worker ends
// and the process goes on to its exit with code 0. Each row quits a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "conversation/captures.h"
#include "conversation/conversation_world.h"
#include "conversation/llm_round.h"
#include "conversation/tool_calls.h"
#include "conversation/transcription_thread.h"
#include "conversation/transformation.h"
#include "state/processor.h"
#include "support/xvfb.h"

namespace dravik::testing {
namespace {

class QuitDuringWork : public ConversationTest {};

TEST_F(QuitDuringWork, AResultAfterTheProcessorStoppedEndsTheWorkerQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_FALSE(XvfbServer::shared().display().empty());
  struct Row {
    const char* worker;
    std::function<void()> finish;  // runs the worker to the point where it posts its result
  };
  const Row rows[] = {
      {"transcription",
       [] {
         conversation::run_transcription_thread({.generation = conversation::current_generation(),
                                                 .model_id = "no-such-model",
                                                 .audio_path = "/nonexistent/recording.wav"});
       }},
      {"streamed answer",
       [] {
         // Nothing listens on port 9: the round ends with its error.
         conversation::run_llm_round(conversation::round_inputs(
             conversation::current_generation(), {text_message("user", "hello")},
             {.base_url = "http://127.0.0.1:9/v1", .idle_timeout = std::chrono::seconds(5)}));
       }},
      {"end of a streamed answer",
       [] {
         conversation::post_round_outcome(
             conversation::current_generation(),
             {.outcome = conversation::RoundOutcome::Finished, .gave_text = true});
       }},
      {"tool call",
       [] {
         conversation::run_tool_call_thread({.generation = conversation::current_generation(),
                                             .arguments = "{}",
                                             .client_name = "gone",
                                             .tool_name = "act",
                                             .tool_call_id = "call-1"});
       }},
      {"screenshot", [] { conversation::run_screenshot_thread(test_recordings_folder()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.worker);
    EXPECT_EXIT(
        {
          // As the exit does: the processor ends first, then the result comes.
          stop_event_processor();
          row.finish();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace dravik::testing
