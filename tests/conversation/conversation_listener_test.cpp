// The conversation listener against fakes of the recorder and of the pipeline's entries, with
// the real state and event processor.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "conversation/generation.h"
#include "conversation/transcription_handover.h"
#include "conversation_world.h"
#include "state/state.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

using ::testing::ElementsAre;
using State = ConversationState;
namespace rc = conversation::recording_command;

// The table test below walks this list, and its "always" set is built from it. A state added to
// the enum has to be added here by hand, or that test passes without having tried it.
constexpr State kAllStates[] = {State::Idle, State::Listening, State::Transcribing,
                                State::Transforming, State::Error};

// Names a state for the failure traces. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a new state; the "?" is reached only by a value that no case
// covers.
std::string state_name(State state) {
  switch (state) {
    case State::Idle:
      return "Idle";
    case State::Listening:
      return "Listening";
    case State::Transcribing:
      return "Transcribing";
    case State::Transforming:
      return "Transforming";
    case State::Error:
      return "Error";
  }
  return "?";
}

// Counts exact matches instead of looking for one, so a test that expects 1 also fails when the
// same error is reported twice. Other errors in the state do not disturb the count.
std::size_t errors_with(const AppStateContext& state, const std::string& message) {
  std::size_t count = 0;
  for (const AppError& error : state.errors) count += error.message == message ? 1 : 0;
  return count;
}

// Every handled event against every conversation state: handled where the table says, and
// dropped without a trace everywhere else.
TEST_F(ConversationTest, EveryEventIsHandledOnlyInItsStates) {
  const std::set<State> always(std::begin(kAllStates), std::end(kAllStates));
  const std::set<State> idle_or_listening = {State::Idle, State::Listening};
  // A well-formed call, with an id and a name holding the "--" separator, so that the Transforming
  // row takes the normal path. BrokenToolCallsEndTheTransformationWithAnError has the malformed
  // ones.
  llm::ChatCompletionChunkToolCall call;
  call.id = "call-1";
  call.function.name = "notes--search";
  call.function.arguments = "{}";
  // One event and the states in which it must leave a trace. An empty set means that the listener
  // ignores the event in all of them, as with the last two rows.
  struct Row {
    Event event;
    std::set<State> handled_in;
  };
  // The row for closing the window names Listening alone because the state set up below has no
  // tool call pending. With one pending, closing also acts in Transforming, as
  // ClosingTheRecorderStopsAnAnswerWaitingForATool shows.
  const std::vector<Row> rows = {
      {events::ActionPersonaCycleNext{}, always},
      {events::ActionChangePersona{std::nullopt}, always},
      {events::ActionStartNewConversation{}, always},
      {events::ActionScreenshot{}, idle_or_listening},
      {events::ActionCopyText{}, idle_or_listening},
      // In Transcribing and Transforming the press only says why nothing starts.
      {events::ActionRecording{},
       {State::Idle, State::Listening, State::Transcribing, State::Transforming}},
      {events::ActionCloseRecordingWindow{}, {State::Listening}},
      {events::StopListening{}, {State::Listening}},
      {events::ActionAddImage{"https://example.invalid/a.png"}, idle_or_listening},
      {events::ActionAddFile{file_message("{}", "abc")}, idle_or_listening},
      {events::ActionAddText{"typed"}, idle_or_listening},
      {events::ActionTranscriptionSuccess{"hello"}, {State::Transcribing}},
      {events::ActionTranscriptionError{"no speech"}, {State::Transcribing}},
      {events::ActionTransformationChunk{"more"}, {State::Transforming}},
      {events::ActionTransformationToolCall{call}, {State::Transforming}},
      {events::ActionTransformationToolCallResult{{"call-0", "done", utc_now()}},
       {State::Transforming}},
      {events::ActionTransformationError{"broken"}, {State::Transforming}},
      {events::ActionTransformationSuccess{}, {State::Transforming}},
      {events::ActionTextMessage{"typed"}, idle_or_listening},
      {events::ActionLoadHistoryConversation{"h1"}, {State::Idle}},
      {events::ActionAddDictionaryItem{"word"}, idle_or_listening},
      {events::ActionDeleteDictionaryItem{"Dravik"}, idle_or_listening},
      {events::ActionRemoveError{"not ours"}, {}},
      {events::ActionCheckForUpdates{}, {}},
  };
  // The entry that ActionLoadHistoryConversation{"h1"} asks for. It is in the history for all
  // rows, so in states other than Idle it is the state that keeps it from loading, not a missing
  // entry.
  History entry;
  entry.id = "h1";
  entry.conversation = SharedList<ConversationMessage>({text_message("user", "from history")});
  for (const Row& row : rows) {
    for (State state : kAllStates) {
      SCOPED_TRACE(std::string(event_name(row.event)) + " in " + state_name(state));
      SetUp();
      // The state is filled so that a handled event has something to change. A new conversation
      // started from an Idle state that is already empty, for example, would leave it equal to the
      // snapshot and look like a dropped event.
      set_state([&](AppStateContext& s) {
        s.conversation_context.state = state;
        s.conversation_context.current_audio_file_path =
            (test_recordings_folder() / "guard.wav").string();
        s.conversation_context.conversation.push_back(text_message("user", "question"));
        s.history_context.history.push_back(entry);
        s.history_context.current_history_id = "h1";
      });
      const AppStateContext before = get_state();
      ASSERT_TRUE(deliver(row.event).ok());
      // An event counts as handled when it leaves any of four traces: a different state, a call
      // into the faked pipeline, a recorder command or a posted event. The snapshot is taken after
      // set_state, so the preparation itself does not count.
      const bool changed = !(get_state() == before) || calls.total() > 0 ||
                           !FakeRecorder::shared().take().empty() || !posted_events().empty();
      // Equality checks both directions: a dropped event in a listed state fails, and so does a
      // trace in a state that is not listed.
      EXPECT_EQ(changed, row.handled_in.count(state) == 1);
    }
  }
}

TEST_F(ConversationTest, ADictationRunsFromStartToTranscription) {
  set_state([&](AppStateContext& s) {
    // Neither value is passed with the event. The device has to travel from the state into the
    // Start command, and the language into the transcription job after the second press.
    s.input_device = "USB Microphone";
    s.language = Language::German;
  });
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  // take() hands over the commands and empties the fake, so the take after the second press sees
  // the Stop alone.
  auto commands = FakeRecorder::shared().take();
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<rc::Start>(commands[0]));
  // Copied out of the vector because commands is assigned anew after the second press; a pointer
  // into the old element would dangle, and start is still read after that.
  const rc::Start started = std::get<rc::Start>(commands[0]);
  const rc::Start* start = &started;
  EXPECT_EQ(start->input_device, std::optional<std::string>("USB Microphone"));
  EXPECT_FALSE(start->record_output_audio);
  EXPECT_EQ(start->file_path.parent_path(), test_recordings_folder());
  // The last group is optional: a plain name has eight and six digits, and a number follows when
  // that name is already taken, as for two recordings in one second.
  EXPECT_THAT(start->file_path.filename().string(),
              ::testing::MatchesRegex("recording_[0-9]{8}_[0-9]{6}(_[0-9]+)?\\.wav"));
  EXPECT_EQ(dravik::testing::file_mode(start->file_path), 0600u)
      << "the file exists, private, before the thread writes it";
  AppStateContext listening = state();
  EXPECT_EQ(listening.conversation_context.state, State::Listening);
  EXPECT_EQ(listening.conversation_context.current_audio_file_path, start->file_path.string());

  // Read between the two presses: the transcription job must carry the generation that was current
  // while recording, so the stop may not begin a new one before it hands the job on.
  const conversation::Generation generation = conversation::current_generation();
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  commands = FakeRecorder::shared().take();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rc::Stop>(commands[0]));
  EXPECT_EQ(state().conversation_context.state, State::Transcribing);
  // The fake only notes the job, so no result comes back and the state stays in Transcribing for
  // the third press below.
  ASSERT_EQ(calls.transcriptions.size(), 1u);
  EXPECT_EQ(calls.transcriptions[0].audio_path, start->file_path.string());
  EXPECT_EQ(calls.transcriptions[0].model_id, "whisper-small");
  EXPECT_EQ(calls.transcriptions[0].language, Language::German);
  EXPECT_EQ(calls.transcriptions[0].generation, generation);

  // A press while transcribing starts nothing.
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  EXPECT_TRUE(FakeRecorder::shared().take().empty());
}

TEST_F(ConversationTest, ThePersonaDecidesWhetherTheOutputAudioIsRecorded) {
  Persona persona = make_persona("meeting");
  persona.record_output_audio = true;
  // The flag is read from the active persona when the recording starts. With no such persona it is
  // false, which ADictationRunsFromStartToTranscription checks.
  set_state([&](AppStateContext& s) { s.active_persona = persona; });
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  auto commands = FakeRecorder::shared().take();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::get<rc::Start>(commands[0]).record_output_audio);
}

TEST_F(ConversationTest, TwoRecordingsInOneSecondGetTheirOwnFiles) {
  // Three calls in a row usually fall within one second, so the second needs a suffix and the
  // third shows that the search goes on past the first taken one. Should the clock tick between
  // them, the names differ anyway and the test still holds.
  auto first = conversation::create_recording_file(test_recordings_folder());
  auto second = conversation::create_recording_file(test_recordings_folder());
  auto third = conversation::create_recording_file(test_recordings_folder());
  ASSERT_TRUE(first && second && third);
  EXPECT_NE(*first, *second);
  EXPECT_NE(*second, *third);
  EXPECT_NE(*first, *third);
  // The suffix goes between stem and extension, so the sibling stays a .wav in the same folder.
  EXPECT_EQ(conversation::sibling_recording("/a/recording_1_2.wav", "_combined"),
            std::filesystem::path("/a/recording_1_2_combined.wav"));
}

TEST_F(ConversationTest, AFolderThatCannotTakeTheRecordingIsReportedAndNothingStarts) {
  // The folder below the test folder does not exist, and creating the recording file has to fail
  // on it. The event itself is still delivered with ok: the failure shows up as an error in the
  // state, not as a failed delivery.
  conversation::set_recordings_folder(test_recordings_folder() / "missing");
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  // Put back before the first check, because the folder is a setting shared beyond this test and
  // an ASSERT that fails returns at once.
  conversation::set_recordings_folder(test_recordings_folder());
  AppStateContext after = state();
  EXPECT_EQ(after.conversation_context.state, State::Idle);
  ASSERT_EQ(after.errors.size(), 1u);
  EXPECT_THAT(after.errors[0].message,
              ::testing::StartsWith("Could not create the recording file: "));
  EXPECT_TRUE(FakeRecorder::shared().take().empty());
}

// Which file the hand-over picks, from what Stop reported.
TEST_F(ConversationTest, TheHandOverTakesTheMixOnlyWhenStopReportsItReady) {
  const auto mixed = test_recordings_folder() / "mixed_for_handover.wav";
  // answer is what the fake recorder reports for the Stop, mixed_bytes the size of the mix lying
  // on disk, and takes_mix whether the transcription reads that mix or the microphone file.
  struct Row {
    const char* name;
    FakeRecorder::StopAnswer answer;
    std::size_t mixed_bytes;
    bool takes_mix;
  };
  // Two conditions must hold together: the recorder reports the mix as ready, and the file has
  // more than 1000 bytes. 1001 passes and 1000 does not; the rows with 5000 bytes and no such
  // report show that a large file alone is not enough.
  const Row rows[] = {
      {"no output audio: the microphone at once", FakeRecorder::StopAnswer::NotRecorded, 5000,
       false},
      {"mixed and large enough", FakeRecorder::StopAnswer::Mixed, 1001, true},
      {"mixed but 1000 bytes", FakeRecorder::StopAnswer::Mixed, 1000, false},
      {"the mix failed", FakeRecorder::StopAnswer::MixFailed, 5000, false},
      {"no report within 3 s", FakeRecorder::StopAnswer::NoMixReport, 5000, false},
      // The listener has handed the job on and gone back to its events by then.
      {"mixed, reported after the stop was handled", FakeRecorder::StopAnswer::Later, 5000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    // Written before the recording starts, so the mix exists in all rows and its mere presence
    // cannot decide. Each row rewrites it, so the size from the row before does not linger.
    std::ofstream(mixed, std::ios::trunc) << std::string(row.mixed_bytes, 'x');
    FakeRecorder::shared().mixed_file = mixed;
    ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
    auto commands = FakeRecorder::shared().take();
    const std::string microphone = std::get<rc::Start>(commands.at(0)).file_path.string();
    // Set between the presses, since the fake needs its answer by the time the second press sends
    // the Stop.
    FakeRecorder::shared().stop_answer = row.answer;
    ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
    EXPECT_EQ(state().conversation_context.state, State::Transcribing);
    ASSERT_EQ(calls.transcriptions.size(), 1u);
    // The late report is given after the stop was handled and before the file is asked for,
    // because one thread plays both the recorder and the transcription here.
    if (row.answer == FakeRecorder::StopAnswer::Later) FakeRecorder::shared().answer_later();
    // The choice is made from the job and not by the listener: the job goes out at the stop, and
    // this call settles the path when the transcription wants it.
    EXPECT_EQ(conversation::transcription_audio_file(calls.transcriptions[0]),
              row.takes_mix ? mixed.string() : microphone);
    EXPECT_EQ(state().conversation_context.current_audio_file_path, microphone)
        << "the state keeps the microphone file";
  }
}

TEST_F(ConversationTest, WithoutATranscriptionModelTheStopEndsInAnError) {
  set_state([](AppStateContext& s) { s.transcription_model.reset(); });
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  // The model is looked up at the stop and not at the start, so the recording still begins without
  // one.
  EXPECT_EQ(state().conversation_context.state, State::Listening);
  ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
  // Nothing was taken after the first press, so this holds the Start and then the Stop.
  auto commands = FakeRecorder::shared().take();
  ASSERT_EQ(commands.size(), 2u);
  // The recorder is stopped although nothing will be transcribed; otherwise it would go on
  // recording while the state says Idle.
  EXPECT_TRUE(std::holds_alternative<rc::Stop>(commands[1]));
  AppStateContext after = state();
  EXPECT_EQ(after.conversation_context.state, State::Idle);
  EXPECT_EQ(
      errors_with(after, "Transcription model not picked. Please pick a model in the settings."),
      1u);
  EXPECT_TRUE(calls.transcriptions.empty());
}

// Leaving Listening by any path ends the recording: nothing records with nothing on screen.
TEST_F(ConversationTest, LeavingListeningByAnyPathCancelsTheRecording) {
  // A second ActionRecording is not in this list, because it ends the recording with a Stop and
  // goes on to transcription. These ways out discard the recording with a Cancel.
  const std::vector<Event> ways_out = {
      events::ActionPersonaCycleNext{}, events::ActionChangePersona{make_persona("b")},
      events::ActionStartNewConversation{}, events::ActionTextMessage{"typed instead"},
      events::ActionCloseRecordingWindow{}};
  for (const Event& way_out : ways_out) {
    SCOPED_TRACE(event_name(way_out));
    SetUp();
    ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
    // Drops the Start, so the one command counted below is what the way out sent.
    FakeRecorder::shared().take();
    // Gives the conversation a message, so that the ways out which empty it can be told from
    // closing the window, which keeps it.
    set_state([](AppStateContext& s) {
      s.conversation_context.conversation.push_back(text_message("user", "added while listening"));
    });
    ASSERT_TRUE(deliver(way_out).ok());
    auto commands = FakeRecorder::shared().take();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<rc::Cancel>(commands[0]));
    EXPECT_TRUE(calls.transcriptions.empty()) << "nothing is transcribed";
    AppStateContext after = state();
    // Three outcomes after the same Cancel: a typed message goes straight on to an answer without
    // audio, closing returns to Idle with the conversation kept, and the persona changes and the
    // new conversation return to Idle with it emptied.
    if (std::holds_alternative<events::ActionTextMessage>(way_out)) {
      ASSERT_EQ(calls.transformations.size(), 1u);
      EXPECT_TRUE(calls.transformations[0].without_audio);
      EXPECT_EQ(after.conversation_context.state, State::Transforming);
    } else if (std::holds_alternative<events::ActionCloseRecordingWindow>(way_out)) {
      EXPECT_EQ(after.conversation_context.state, State::Idle);
      EXPECT_EQ(after.conversation_context.conversation.size(), 1u)
          << "closing keeps the conversation";
    } else {
      EXPECT_EQ(after.conversation_context.state, State::Idle);
      EXPECT_TRUE(after.conversation_context.conversation.empty());
    }
  }
}

TEST_F(ConversationTest, ResetsEmptyTheConversationAndForgetTheHistoryEntry) {
  // Fields that a reset clears and fields that it leaves alone all get a value first, since an
  // untouched default would look the same as a cleared one.
  set_state([](AppStateContext& s) {
    s.conversation_context.state = State::Transforming;
    s.conversation_context.conversation.push_back(text_message("user", "q"));
    s.conversation_context.pending_tool_call_ids = {"call-1"};
    s.conversation_context.transcription_text = "q";
    s.conversation_context.current_audio_file_path = "/tmp/r.wav";
    s.history_context.current_history_id = "h1";
  });
  ASSERT_TRUE(deliver(events::ActionStartNewConversation{}).ok());
  AppStateContext after = state();
  EXPECT_EQ(after.conversation_context.state, State::Idle);
  EXPECT_TRUE(after.conversation_context.conversation.empty());
  EXPECT_TRUE(after.conversation_context.pending_tool_call_ids.empty());
  EXPECT_FALSE(after.history_context.current_history_id);
  // The reset leaves these as they were: the last transcript and the audio path belong to the last
  // dictation, and the dictionary to the user, not to the conversation that was dropped.
  EXPECT_EQ(after.conversation_context.transcription_text, "q");
  EXPECT_EQ(after.conversation_context.current_audio_file_path, "/tmp/r.wav");
  EXPECT_EQ(after.conversation_context.dictionary, std::vector<std::string>{"Dravik"});
}

TEST_F(ConversationTest, ATranscriptSwitchesPersonaByVoiceAndIsTransformed) {
  // An older message and a history entry are in place so that the persona switch has something to
  // leave behind.
  set_state([](AppStateContext& s) {
    s.conversation_context.state = State::Transcribing;
    s.conversation_context.conversation.push_back(text_message("user", "older"));
    s.history_context.current_history_id = "h1";
  });
  ASSERT_TRUE(deliver(events::ActionTranscriptionSuccess{"Hey assistant, write a poem."}).ok());
  ASSERT_EQ(calls.transformations.size(), 1u);
  // The spoken trigger is cut off together with the comma and the space after it: "Hey assistant,
  // write a poem." becomes "write a poem.", and that remainder alone goes to the model.
  EXPECT_EQ(calls.transformations[0].text, "write a poem.");
  EXPECT_FALSE(calls.transformations[0].without_audio);
  AppStateContext after = state();
  ASSERT_TRUE(after.active_persona);
  EXPECT_EQ(after.active_persona->id, "a");
  EXPECT_FALSE(after.history_context.current_history_id);
  // The switch empties the conversation first and the transcript is added afterwards. In the other
  // order the new turn would be lost, and without the emptying there would be two messages.
  ASSERT_EQ(after.conversation_context.conversation.size(), 1u) << "only the new turn";
  EXPECT_THAT(names_of(posted_events()), ElementsAre("ActionChangePersonaByVoice"));

  // A typed message never switches.
  SetUp();
  // The same sentence, typed, goes through whole with its trigger words, and no persona becomes
  // active. SetUp ran again before it, so the job at index 0 is this one and not the job of the
  // spoken turn.
  ASSERT_TRUE(deliver(events::ActionTextMessage{"Hey assistant, write a poem."}).ok());
  ASSERT_EQ(calls.transformations.size(), 1u);
  EXPECT_EQ(calls.transformations[0].text, "Hey assistant, write a poem.");
  EXPECT_FALSE(state().active_persona);
}

TEST_F(ConversationTest, WorkerErrorsReachTheUserAndEndTheDictation) {
  // Used twice in the last row: as the error that the event carries and as the beginning of what
  // the user reads, so the two cannot drift apart.
  const std::string cut = "the answer ended before its end marker [DONE]: it is incomplete";
  // clipboard_error is what the faked clipboard answers, with none meaning success. copies lists
  // the attempts, so it holds the text even in the row where the copy fails.
  struct Row {
    const char* name;
    State state;
    Event event;
    std::optional<ConversationMessage> answer_so_far;
    std::optional<std::string> clipboard_error;
    std::vector<std::string> copies;  // a failed transformation leaves its words on the clipboard
    std::string shown;                // the error the user reads
    std::string answer_after;         // the answer so far as it stays, "" when none
  };
  // transcription_text is set in all rows, so the empty copies of the first one show that a failed
  // transcription puts no earlier words on the clipboard. In the others the message has parts: the
  // error, then what became of a partial answer if there is one, then whether the dictation was
  // copied.
  const Row rows[] = {
      {"a failed transcription",
       State::Transcribing,
       events::ActionTranscriptionError{"The service is down"},
       std::nullopt,
       std::nullopt,
       {},
       "The service is down",
       ""},
      {"a failed answer: the words are on the clipboard",
       State::Transforming,
       events::ActionTransformationError{"The service is down"},
       std::nullopt,
       std::nullopt,
       {"the dictation"},
       "The service is down Your dictation is on the clipboard.",
       ""},
      {"a failed answer whose copy fails too says so",
       State::Transforming,
       events::ActionTransformationError{"The service is down"},
       std::nullopt,
       std::string("the clipboard is owned by nobody"),
       {"the dictation"},
       "The service is down Your dictation could not be put on the clipboard (the clipboard is "
       "owned by nobody); it stays in the conversation.",
       ""},
      {"an answer that broke off is marked",
       State::Transforming,
       events::ActionTransformationError{cut},
       text_message("assistant", "Dear reader, this is"),
       std::nullopt,
       {"the dictation"},
       cut + " What came of the answer stays in the conversation, marked incomplete; ask again for "
             "the whole answer. Your dictation is on the clipboard.",
       "Dear reader, this is\n\n[The answer broke off here: it is incomplete.]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    calls.clipboard_error = row.clipboard_error;
    // Both captures and a tool call are marked as running, so that the Idle and empty checks below
    // prove that the error handling resets them as well, and not the conversation state alone.
    set_state([&](AppStateContext& s) {
      s.conversation_context.state = row.state;
      s.conversation_context.transcription_text = "the dictation";
      s.conversation_context.conversation.push_back(text_message("user", "q"));
      if (row.answer_so_far) s.conversation_context.conversation.push_back(*row.answer_so_far);
      s.conversation_context.pending_tool_call_ids = {"call-1"};
      s.conversation_context.copy_text_state = CopyTextState::Copying;
      s.conversation_context.screenshot_state = ScreenshotState::Screenshotting;
    });
    ASSERT_TRUE(deliver(row.event).ok());
    AppStateContext after = state();
    ASSERT_EQ(after.errors.size(), 1u);
    EXPECT_EQ(after.errors[0].message, row.shown);
    EXPECT_EQ(after.conversation_context.state, State::Idle);
    EXPECT_EQ(after.conversation_context.copy_text_state, CopyTextState::Idle);
    EXPECT_EQ(after.conversation_context.screenshot_state, ScreenshotState::Idle);
    EXPECT_TRUE(after.conversation_context.pending_tool_call_ids.empty());
    const auto& conversation = after.conversation_context.conversation;
    ASSERT_EQ(conversation.size(), row.answer_so_far ? 2u : 1u) << "the conversation stays";
    if (row.answer_so_far) {
      const auto& answer = std::get<ConversationTextMessage>(conversation.back());
      // The note is appended to the last text part of the partial answer, after a blank line. It
      // makes neither a part nor a message of its own, which is why the size stays at 2.
      EXPECT_EQ(std::get<llm::ChatCompletionMessageContentText>(answer.content.back()).text,
                row.answer_after);
    }
    EXPECT_EQ(calls.copies, row.copies);
  }
}

TEST_F(ConversationTest, ChunksExtendTheAnswerByTheLastMessage) {
  // Text first and an image after it: the last part decides, so a chunk may not reach back to the
  // earlier text.
  ConversationTextMessage image_last = text_message("assistant", "look");
  image_last.content.push_back(llm::ChatCompletionMessageContentImage{{"data:image/png;base64,"}});
  // An assistant message with no parts at all. The listener has to check for that before it looks
  // at the last part, since back() on an empty vector is undefined.
  ConversationTextMessage empty_assistant = text_message("assistant", "");
  empty_assistant.content.clear();
  struct Row {
    const char* name;
    ConversationMessage last;
    std::size_t messages_after;   // the row's message and what follows it
    std::string last_text_after;  // of the last message's last text part; "" when none
  };
  // The last message decides. After a user turn or a tool result a new assistant message begins,
  // so 1 becomes 2. An assistant or system message that ends in text grows in place: "so far " and
  // "chunk" give "so far chunk", with nothing put between. In the other cases the chunk is
  // dropped.
  const std::vector<Row> rows = {
      {"after the user: a new answer", text_message("user", "q"), 2, "chunk"},
      {"after a tool result: a new answer",
       ConversationToolCallResultMessage{"tool", "c", "r", utc_now()}, 2, "chunk"},
      {"an answer grows", text_message("assistant", "so far "), 1, "so far chunk"},
      {"a system message grows too", text_message("system", "be "), 1, "be chunk"},
      {"after tool calls: dropped", ConversationToolCallMessage{"assistant", {}, utc_now()}, 1, ""},
      {"an image last: dropped", image_last, 1, ""},
      {"no part: dropped", empty_assistant, 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    set_state([&](AppStateContext& s) {
      s.conversation_context.state = State::Transforming;
      s.conversation_context.conversation.push_back(row.last);
    });
    ASSERT_TRUE(deliver(events::ActionTransformationChunk{"chunk"}).ok());
    const auto conversation = state().conversation_context.conversation;
    ASSERT_EQ(conversation.size(), row.messages_after);
    std::string text;
    // get_if and not get, because in the row with tool calls the last message is no text message;
    // text then stays empty.
    if (const auto* m = std::get_if<ConversationTextMessage>(&conversation.back())) {
      if (!m->content.empty()) {
        if (const auto* t = std::get_if<llm::ChatCompletionMessageContentText>(&m->content.back()))
          text = t->text;
      }
      // Two messages mean that the chunk opened a new answer. It must carry the assistant's role
      // and no audio file, as audio belongs to the user's turn.
      if (row.messages_after == 2) {
        EXPECT_EQ(m->role, "assistant");
        EXPECT_FALSE(m->audio_file_path);
      }
    }
    if (!row.last_text_after.empty()) {
      EXPECT_EQ(text, row.last_text_after);
    }
    // One message and no expected text marks a dropped chunk, and the whole message is compared,
    // so any change to it would show.
    if (row.messages_after == 1 && row.last_text_after.empty()) {
      EXPECT_TRUE(conversation.back() == row.last) << "unchanged";
    }
  }
}

TEST_F(ConversationTest, TheEndOfATransformationPastesCopiesAndRecordsIt) {
  // The two personas differ in this flag alone apart from their names, so a paste in one row and
  // none in the other comes from the flag.
  Persona pasting = make_persona("p");
  pasting.paste_on_finish = true;
  Persona quiet = make_persona("q");
  struct Row {
    const char* name;
    std::optional<Persona> persona;
    ConversationMessage last;
    std::optional<std::string> clipboard_error;
    State state_after;
    std::vector<std::string> pastes;
    std::vector<std::string> copies;
    std::size_t errors;
  };
  // What the conversation ends with comes first: only an answer finishes the work, while tool
  // calls or a user turn keep the state in Transforming with nothing copied. A finished answer is
  // copied with or without a persona, and pasted as well if the persona asks for it. A failing
  // clipboard adds one error and still ends in Idle.
  const std::vector<Row> rows = {
      {"pasting persona",
       pasting,
       text_message("assistant", "the answer"),
       std::nullopt,
       State::Idle,
       {"the answer"},
       {"the answer"},
       0},
      {"persona that does not paste",
       quiet,
       text_message("assistant", "the answer"),
       std::nullopt,
       State::Idle,
       {},
       {"the answer"},
       0},
      {"no persona",
       std::nullopt,
       text_message("assistant", "the answer"),
       std::nullopt,
       State::Idle,
       {},
       {"the answer"},
       0},
      {"clipboard fails",
       std::nullopt,
       text_message("assistant", "the answer"),
       std::string("Clipboard is owned by nobody"),
       State::Idle,
       {},
       {"the answer"},
       1},
      {"tool calls last: still working",
       pasting,
       ConversationToolCallMessage{"assistant", {}, utc_now()},
       std::nullopt,
       State::Transforming,
       {},
       {},
       0},
      {"the user's turn last",
       pasting,
       text_message("user", "q"),
       std::nullopt,
       State::Transforming,
       {},
       {},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    calls.clipboard_error = row.clipboard_error;
    set_state([&](AppStateContext& s) {
      s.active_persona = row.persona;
      s.conversation_context.state = State::Transforming;
      // The question comes before the row's message, which makes the two messages expected in the
      // history event.
      s.conversation_context.conversation.push_back(text_message("user", "q"));
      s.conversation_context.conversation.push_back(row.last);
    });
    ASSERT_TRUE(deliver(events::ActionTransformationSuccess{}).ok());
    AppStateContext after = state();
    EXPECT_EQ(after.conversation_context.state, row.state_after);
    EXPECT_EQ(calls.pastes, row.pastes);
    EXPECT_EQ(calls.copies, row.copies);
    ASSERT_EQ(after.errors.size(), row.errors);
    if (row.errors == 1) {
      // Here the clipboard's own text is shown unchanged. After a failed transformation it is
      // wrapped in a longer sentence, as WorkerErrorsReachTheUserAndEndTheDictation shows.
      EXPECT_EQ(after.errors[0].message, *row.clipboard_error);
    }
    // One history event comes in all rows, also while tool calls are outstanding and when the copy
    // failed, so the record does not depend on how the answer ended.
    auto posted = posted_events();
    ASSERT_EQ(posted.size(), 1u);
    const auto& history = std::get<events::ActionUpdateOrCreateHistory>(posted[0]);
    EXPECT_EQ(history.first, row.persona);
    EXPECT_EQ(history.second.size(), 2u);
  }
}

// A press while the last dictation is still being worked on starts nothing, and says so at once.
TEST_F(ConversationTest, APressWhileTheLastDictationIsWorkedOnSaysSoAndStartsNothing) {
  struct Row {
    State state;
    const char* says;  // the start of the message
  };
  const Row rows[] = {
      {State::Transcribing, "The last dictation is still being transcribed"},
      {State::Transforming, "The answer to the last dictation is still being written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(state_name(row.state));
    SetUp();
    // The state is set directly and no job is running in the fakes, so the refusal rests on the
    // conversation state alone.
    set_state([&](AppStateContext& s) { s.conversation_context.state = row.state; });
    ASSERT_TRUE(deliver(events::ActionRecording{}).ok());
    const AppStateContext after = state();
    EXPECT_EQ(after.conversation_context.state, row.state) << "the work in hand goes on";
    EXPECT_TRUE(FakeRecorder::shared().take().empty()) << "no recording started";
    ASSERT_EQ(after.errors.size(), 1u);
    EXPECT_THAT(after.errors[0].message, ::testing::StartsWith(row.says));
  }
}

// A tool server that never answers: closing the recorder stops the wait, as it stops a
// recording; the call's late result and the round after it no longer count.
TEST_F(ConversationTest, ClosingTheRecorderStopsAnAnswerWaitingForATool) {
  set_state([](AppStateContext& s) {
    s.conversation_context.state = State::Transforming;
    s.conversation_context.conversation.push_back(text_message("user", "q"));
    // With a model set, a round that wrongly followed would reach calls.follow_ups. Without one it
    // would end in an error and the check below would prove nothing about it.
    s.conversation_model = "gpt-4.1-mini";
  });
  llm::ChatCompletionChunkToolCall call;
  call.id = "c1";
  call.function.name = "notes--search";
  call.function.arguments = "{}";
  // The call is delivered and not written into the state, because the test needs the generation
  // that the listener hands to the tool job, as well as the pending id.
  ASSERT_TRUE(deliver(events::ActionTransformationToolCall{call}).ok());
  ASSERT_EQ(calls.tool_calls.size(), 1u);
  const conversation::Generation calling = calls.tool_calls[0].generation;

  ASSERT_TRUE(deliver(events::ActionCloseRecordingWindow{}).ok());
  AppStateContext after = state();
  EXPECT_EQ(after.conversation_context.state, State::Idle);
  EXPECT_TRUE(after.conversation_context.pending_tool_call_ids.empty());
  EXPECT_NE(conversation::current_generation(), calling) << "the call's result is superseded";
  EXPECT_TRUE(after.errors.empty());

  // The tool's worker reports under its old generation, as it would when its answer comes too
  // late. Posting still returns ok: to the worker a superseded result is no failure.
  ASSERT_TRUE(conversation::post_result(
                  calling, events::ActionTransformationToolCallResult{{"c1", "late", utc_now()}})
                  .ok());
  // Plays the event processor for whatever is in the queue. It makes no difference to the test
  // whether the late result was dropped when posted or is dropped now on delivery.
  for (Event& late : posted_events()) ASSERT_TRUE(deliver(std::move(late)).ok());
  EXPECT_TRUE(calls.follow_ups.empty()) << "no round follows the stopped call";
  EXPECT_EQ(state().conversation_context.state, State::Idle);
}

TEST_F(ConversationTest, ToolCallsAreRecordedStartedAndFollowedUp) {
  set_state([](AppStateContext& s) {
    s.conversation_context.state = State::Transforming;
    s.conversation_context.conversation.push_back(text_message("user", "q"));
  });
  auto tool_call = [](std::string id, std::string name, std::string arguments) {
    llm::ChatCompletionChunkToolCall call;
    call.id = std::move(id);
    call.function.name = std::move(name);
    call.function.arguments = std::move(arguments);
    return events::ActionTransformationToolCall{call};
  };
  // The name is split at the first "--": "notes--search--all" is the client "notes" and the tool
  // "search--all". Any later separator stays part of the tool's name.
  ASSERT_TRUE(deliver(tool_call("c1", "notes--search--all", "{\"q\":1}")).ok());
  ASSERT_TRUE(deliver(tool_call("c2", "files--read", "null")).ok());
  AppStateContext after = state();
  EXPECT_EQ(after.conversation_context.pending_tool_call_ids,
            (std::vector<std::string>{"c1", "c2"}));
  // The question and one message for both calls: the second call is added to the message that the
  // first one created.
  ASSERT_EQ(after.conversation_context.conversation.size(), 2u);
  const auto& message =
      std::get<ConversationToolCallMessage>(after.conversation_context.conversation.back());
  EXPECT_EQ(message.role, "assistant");
  ASSERT_EQ(message.tool_calls.size(), 2u) << "one answer's calls share one message";
  EXPECT_EQ(message.tool_calls[0], (ToolCall{"c1", {"notes", "search--all", "{\"q\":1}"}}));
  ASSERT_EQ(calls.tool_calls.size(), 2u);
  EXPECT_EQ(calls.tool_calls[0].client_name, "notes");
  EXPECT_EQ(calls.tool_calls[0].tool_name, "search--all");
  EXPECT_EQ(calls.tool_calls[0].tool_call_id, "c1");
  EXPECT_EQ(calls.tool_calls[1].arguments, "null");
  // Empties the queue, so that the two events counted further down are those of the two results.
  posted_events();

  // The results come in the reverse order of the calls. The follow-up waits until no id is pending
  // and does not depend on which one arrives last.
  ASSERT_TRUE(
      deliver(events::ActionTransformationToolCallResult{{"c2", "second", utc_now()}}).ok());
  EXPECT_TRUE(calls.follow_ups.empty()) << "c1 is still outstanding";
  ASSERT_TRUE(deliver(events::ActionTransformationToolCallResult{{"c1", "first", utc_now()}}).ok());
  ASSERT_EQ(calls.follow_ups.size(), 1u);
  EXPECT_EQ(calls.follow_ups[0].model_id, "gpt-4.1-mini");
  // The question, the shared message with both calls and the two results.
  EXPECT_EQ(calls.follow_ups[0].conversation.size(), 4u);
  auto posted = posted_events();
  ASSERT_EQ(posted.size(), 2u) << "every result is handed to history";
  EXPECT_EQ(std::get<events::ActionUpdateOrCreateHistory>(posted[1]).second.size(), 4u);

  // A result nobody waits for is stored and lets the follow-up start.
  ASSERT_TRUE(
      deliver(events::ActionTransformationToolCallResult{{"stray", "late", utc_now()}}).ok());
  // No id is pending at this point, so storing the stray result leaves nothing to wait for and a
  // second follow-up starts. The fifth message is that result.
  EXPECT_EQ(calls.follow_ups.size(), 2u);
  EXPECT_EQ(state().conversation_context.conversation.size(), 5u);
}

TEST_F(ConversationTest, BrokenToolCallsEndTheTransformationWithAnError) {
  // pending_cleared tells whether the ids of earlier calls are gone after the error; the rows
  // differ in this.
  struct Row {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> function_name;
    std::string error;
    bool pending_cleared;
  };
  // A missing name is treated like an empty one, so its message ends right after the colon. A bad
  // name leaves the earlier id pending, while a missing id clears the list; all three end in Idle.
  const Row rows[] = {
      {"no separator", std::string("c1"), std::string("search"), "Invalid tool call name: search",
       false},
      {"no name", std::string("c1"), std::nullopt, "Invalid tool call name: ", false},
      {"no id", std::nullopt, std::string("notes--search"),
       "The model called the tool notes--search without an id.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    set_state([](AppStateContext& s) {
      s.conversation_context.state = State::Transforming;
      s.conversation_context.conversation.push_back(text_message("user", "q"));
      // An id from an earlier call, so that a list which was cleared can be told from one which
      // was empty all along.
      s.conversation_context.pending_tool_call_ids = {"earlier"};
    });
    llm::ChatCompletionChunkToolCall call;
    call.id = row.id;
    call.function.name = row.function_name;
    ASSERT_TRUE(deliver(events::ActionTransformationToolCall{call}).ok());
    AppStateContext after = state();
    EXPECT_EQ(errors_with(after, row.error), 1u);
    EXPECT_EQ(after.conversation_context.state, State::Idle);
    EXPECT_EQ(after.conversation_context.conversation.size(), 1u) << "the call is not stored";
    EXPECT_EQ(after.conversation_context.pending_tool_call_ids.empty(), row.pending_cleared);
    EXPECT_TRUE(calls.tool_calls.empty());
  }
}

TEST_F(ConversationTest, AFollowUpWithoutAConversationModelEndsWithAnError) {
  set_state([](AppStateContext& s) {
    s.conversation_model.reset();
    s.conversation_context.state = State::Transforming;
    s.conversation_context.conversation.push_back(text_message("user", "q"));
    // c1 is the only id waited for, so its result is what triggers the follow-up, and the model is
    // looked up at that moment.
    s.conversation_context.pending_tool_call_ids = {"c1"};
  });
  ASSERT_TRUE(deliver(events::ActionTransformationToolCallResult{{"c1", "r", utc_now()}}).ok());
  AppStateContext after = state();
  // The error is the outcome of the follow-up and not of the delivery, which still returns ok.
  EXPECT_EQ(
      errors_with(after, "Transformation model not found. Please pick a model in the settings."),
      1u);
  EXPECT_EQ(after.conversation_context.state, State::Idle);
  EXPECT_TRUE(calls.follow_ups.empty());
}

// A part of the pipeline missing from the build: the user is told, and the dictation ends.
TEST_F(ConversationTest, AMissingPartOfThePipelineIsReportedToTheUser) {
  using conversation::ConversationPipeline;
  llm::ChatCompletionChunkToolCall call;
  call.id = "c1";
  call.function.name = "notes--search";
  // remove takes one entry out of the pipeline, and events is the shortest path that leads the
  // listener to that entry from the given state.
  struct Row {
    const char* name;
    std::function<void(ConversationPipeline&)> remove;
    State state;
    std::vector<Event> events;
    std::string error;
    State state_after;
  };
  // Transcription needs two presses, since the first only starts the recording. The clipboard row
  // sends a chunk first: with the user's turn last, the success would copy nothing. The follow-up
  // row uses a result that nobody waits for, which starts a follow-up at once. A missing
  // screenshot leaves the state in Listening, so it does not cost the user the recording.
  const std::vector<Row> rows = {
      {"transcription",
       [](ConversationPipeline& p) { p.start_transcription_thread = nullptr; },
       State::Idle,
       {events::ActionRecording{}, events::ActionRecording{}},
       "Transcription is not available in this version of Dravik.",
       State::Idle},
      {"transformation",
       [](ConversationPipeline& p) { p.start_transformation = nullptr; },
       State::Idle,
       {events::ActionTextMessage{"typed"}},
       "Answers from the conversation model are not available in this version of Dravik.",
       State::Idle},
      {"tool calls",
       [](ConversationPipeline& p) { p.start_tool_call = nullptr; },
       State::Transforming,
       {events::ActionTransformationToolCall{call}},
       "Tool calls are not available in this version of Dravik.",
       State::Idle},
      {"follow-up",
       [](ConversationPipeline& p) { p.start_follow_up = nullptr; },
       State::Transforming,
       {events::ActionTransformationToolCallResult{{"x", "r", utc_now()}}},
       "Answers from the conversation model are not available in this version of Dravik.",
       State::Idle},
      {"clipboard",
       [](ConversationPipeline& p) { p.copy_to_clipboard = nullptr; },
       State::Transforming,
       {events::ActionTransformationChunk{"answer"}, events::ActionTransformationSuccess{}},
       "Copying to the clipboard is not available in this version of Dravik.",
       State::Idle},
      {"screenshot",
       [](ConversationPipeline& p) { p.start_screenshot = nullptr; },
       State::Listening,
       {events::ActionScreenshot{}},
       "Screenshots are not available in this version of Dravik.",
       State::Listening},
      {"selected text",
       [](ConversationPipeline& p) { p.copy_selected_text = nullptr; },
       State::Idle,
       {events::ActionCopyText{}},
       "Reading the selected text is not available in this version of Dravik.",
       State::Idle},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    // Comes after SetUp, because it changes the shared pipeline: the row needs all other entries
    // in place, including the one that the row before removed.
    row.remove(conversation::conversation_pipeline());
    set_state([&](AppStateContext& s) {
      s.conversation_context.state = row.state;
      s.conversation_context.conversation.push_back(text_message("user", "q"));
    });
    for (const Event& event : row.events) ASSERT_TRUE(deliver(event).ok());
    AppStateContext after = state();
    EXPECT_EQ(errors_with(after, row.error), 1u);
    EXPECT_EQ(after.conversation_context.state, row.state_after);
    // A screenshot that cannot start must not leave the state in Screenshotting, or later presses
    // would be taken for a second one and dropped.
    EXPECT_EQ(after.conversation_context.screenshot_state, ScreenshotState::Idle);
  }
}

TEST_F(ConversationTest, CapturesStartOnceAtATime) {
  // The listener marks the capture as running itself when it starts it. The fake never finishes,
  // so the mark is still there for the second press.
  ASSERT_TRUE(deliver(events::ActionScreenshot{}).ok());
  EXPECT_EQ(calls.screenshots, 1);
  EXPECT_EQ(state().conversation_context.screenshot_state, ScreenshotState::Screenshotting);
  ASSERT_TRUE(deliver(events::ActionScreenshot{}).ok());
  EXPECT_EQ(calls.screenshots, 1) << "the first is still running";

  // Set by hand, with no read ever started: it is this mark in the state that blocks the press,
  // not a memory of an earlier one. Once it is Idle again, the same event gets through.
  set_state(
      [](AppStateContext& s) { s.conversation_context.copy_text_state = CopyTextState::Copying; });
  ASSERT_TRUE(deliver(events::ActionCopyText{}).ok());
  EXPECT_EQ(calls.selected_text_reads, 0);
  set_state(
      [](AppStateContext& s) { s.conversation_context.copy_text_state = CopyTextState::Idle; });
  ASSERT_TRUE(deliver(events::ActionCopyText{}).ok());
  EXPECT_EQ(calls.selected_text_reads, 1);
}

// A late result of an older transformation never merges into the newer answer, also when it
// was already waiting in the event queue when the newer one began.
TEST_F(ConversationTest, ResultsOfASupersededGenerationAreDropped) {
  ASSERT_TRUE(deliver(events::ActionTextMessage{"first"}).ok());
  // Each job carries the generation it was started under, and a worker posts its results with it.
  // That is how a late result can be told from a current one.
  const conversation::Generation first = calls.transformations.at(0).generation;
  Event queued = events::ActionTransformationChunk{"old answer"};
  // Posted while its generation is still current, so it enters the queue. It becomes outdated
  // there, which means that checking at the time of posting alone would let it through.
  ASSERT_TRUE(conversation::post_result(first, queued).ok());  // waits in the queue

  ASSERT_TRUE(deliver(events::ActionStartNewConversation{}).ok());
  ASSERT_TRUE(deliver(events::ActionTextMessage{"second"}).ok());
  const conversation::Generation second = calls.transformations.at(1).generation;
  // Generations grow, so a newer one is never equal to one that an old worker still holds.
  EXPECT_GT(second, first);
  EXPECT_EQ(conversation::current_generation(), second);
  // The second kind of late result: its generation is already superseded when it is posted. This
  // too returns ok.
  ASSERT_TRUE(conversation::post_result(first, events::ActionTransformationChunk{"later"}).ok());

  // What the processor delivers, in order: the queued old chunk, then a current one.
  for (const Event& event : posted_events()) ASSERT_TRUE(deliver(event).ok());
  Event current = events::ActionTransformationChunk{"new answer"};
  // The counterpart to the dropped chunks: a result under the current generation has to pass the
  // same way, or the test would also hold for a listener that drops everything.
  ASSERT_TRUE(conversation::post_result(second, current).ok());
  for (const Event& event : posted_events()) ASSERT_TRUE(deliver(event).ok());

  const auto conversation = state().conversation_context.conversation;
  // The question "second" and its answer. Chunks are joined without a separator, so an old one let
  // through would show as "old answernew answer" in the text below.
  ASSERT_EQ(conversation.size(), 2u);
  const auto& answer = std::get<ConversationTextMessage>(conversation.back());
  EXPECT_EQ(std::get<llm::ChatCompletionMessageContentText>(answer.content.at(0)).text,
            "new answer");
}

}  // namespace
}  // namespace dravik::testing
