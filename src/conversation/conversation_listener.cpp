/*
 * Drives a dictation from the recording shortcut to the finished answer, as a state machine over
 * Idle, Listening, Transcribing and Transforming. handle_conversation_event drops superseded
 * results, takes a snapshot of the state and uses it to decide whether an event applies; the
 * handlers then change the live state through update_state. The heavy work is handed to the hooks
 * of conversation_pipeline, which may be empty, and comes back as further events. A generation
 * number ties those results to their dictation, so moving it on cuts off work still under way.
 */
#include "conversation/conversation_listener.h"

#include <fmt/format.h>

#include "audio/sound_cues.h"
#include "conversation/added_content.h"
#include "conversation/generation.h"
#include "conversation/log.h"
#include "conversation/pipeline.h"
#include "conversation/recording.h"
#include "conversation/transcription_handover.h"
#include "conversation/voice_command.h"
#include "log/trace.h"
#include "records/app_error.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

using State = ConversationState;

// Shown when a part of the pipeline is missing from this build.
constexpr const char* kTranscriptionUnavailable =
    "Transcription is not available in this version of Dravik.";
constexpr const char* kTransformationUnavailable =
    "Answers from the conversation model are not available in this version of Dravik.";
constexpr const char* kToolCallsUnavailable =
    "Tool calls are not available in this version of Dravik.";
constexpr const char* kPasteUnavailable = "Pasting is not available in this version of Dravik.";
constexpr const char* kClipboardUnavailable =
    "Copying to the clipboard is not available in this version of Dravik.";
constexpr const char* kScreenshotUnavailable =
    "Screenshots are not available in this version of Dravik.";
constexpr const char* kSelectedTextUnavailable =
    "Reading the selected text is not available in this version of Dravik.";

// Said at a press of the recording shortcut that starts nothing, so that the words spoken
// after it are not lost without a word.
constexpr const char* kStillTranscribing =
    "The last dictation is still being transcribed, so no new recording started. Press the "
    "shortcut again once it is done.";
constexpr const char* kStillAnswering =
    "The answer to the last dictation is still being written, so no new recording started. Press "
    "the shortcut again once it is done, or close the recorder to stop it.";

// The states in which neither a transcription nor an answer is under way, so the user may still
// add to the conversation.
bool idle_or_listening(State state) { return state == State::Idle || state == State::Listening; }

// Sends the whole conversation, not the change. Callers pass the live state from inside
// update_state, so the copy matches what they have just written.
void post_history(const AppStateContext& live) {
  const SharedList<ConversationMessage>& conversation = live.conversation_context.conversation;
  (void)send_event(events::ActionUpdateOrCreateHistory{
      live.active_persona,
      std::vector<ConversationMessage>(conversation.begin(), conversation.end())});
}

// Dropping the history id together with the messages separates the next conversation from the old
// entry. The dictionary, the errors and the two capture states are left alone.
void reset_conversation(AppStateContext& live) {
  live.history_context.current_history_id.reset();
  live.conversation_context.state = State::Idle;
  live.conversation_context.conversation.clear();
  live.conversation_context.pending_tool_call_ids.clear();
}

// Ends the running dictation but keeps its messages. The capture states and the pending calls are
// cleared too, so that nothing left over blocks a later capture or follow-up round.
void push_conversation_error(AppStateContext& live, std::string message) {
  live.errors.push_back(new_app_error(std::move(message)));
  live.conversation_context.state = State::Idle;
  live.conversation_context.copy_text_state = CopyTextState::Idle;
  live.conversation_context.screenshot_state = ScreenshotState::Idle;
  live.conversation_context.pending_tool_call_ids.clear();
}

// For callers outside an update; code that already holds the live state uses
// push_conversation_error directly.
void report_conversation_error(std::string message) {
  update_state([&](AppStateContext& live) { push_conversation_error(live, std::move(message)); });
}

// Leaves the conversation state as it is, so a side failure, such as a missing clipboard, does not
// end a dictation.
void report_error(std::string message) {
  update_state([&](AppStateContext& live) { live.errors.push_back(new_app_error(message)); });
}

// Leaving Listening by any path ends the recording, so that nothing records with nothing on
// screen. Its files stay; nothing is transcribed.
Status cancel_listening(const AppStateContext& snapshot) {
  // Judged by the snapshot, and a no-op in other states. The cue sounds only after the cancel went
  // through. The state itself is not changed here; that is left to what the caller does next.
  if (snapshot.conversation_context.state != State::Listening) return Ok{};
  if (Status sent = cancel_recording(); !sent) return sent;
  audio::play_cancel_cue();
  return Ok{};
}

// The first chunk of an answer opens an "assistant" message and later ones extend its last part:
// "Hel" and then "lo" leave one message with "Hello".
void append_transformation_chunk(AppStateContext& live, const std::string& chunk) {
  SharedList<ConversationMessage>& conversation = live.conversation_context.conversation;
  if (conversation.empty()) fatal("Failed to get last message while adding chunk");
  const ConversationMessage& last = conversation.back();
  // Once the round has made a tool call, further text chunks are dropped, so the call message
  // stays last and on_tool_call can add more calls to it.
  if (std::holds_alternative<ConversationToolCallMessage>(last)) return;
  const auto* text = std::get_if<ConversationTextMessage>(&last);
  // A null text here means the last message is a tool result: the follow-up round then starts a
  // new message instead of extending the one before the call.
  if (text == nullptr || text->role == "user") {
    ConversationTextMessage answer;
    answer.role = "assistant";
    answer.content.push_back(llm::ChatCompletionMessageContentText{chunk});
    answer.created_at = utc_now();
    conversation.push_back(std::move(answer));
    return;
  }
  if (text->content.empty() ||
      !std::holds_alternative<llm::ChatCompletionMessageContentText>(text->content.back())) {
    return;
  }
  // Write access is asked for only after the checks above have settled the types, so neither
  // std::get meets another alternative.
  auto& extended = std::get<ConversationTextMessage>(conversation.mutate_back());
  std::get<llm::ChatCompletionMessageContentText>(extended.content.back()).text += chunk;
}

// The answer of a finished transformation: the last part of a final "assistant" text message.
std::optional<std::string> final_answer(const SharedList<ConversationMessage>& conversation) {
  // Empty when the conversation ends in a tool call, a tool result or a user message.
  // on_transformation_success relies on this to tell a finished answer from a round that ended by
  // calling tools.
  if (conversation.empty()) return std::nullopt;
  const auto* text = std::get_if<ConversationTextMessage>(&conversation.back());
  if (text == nullptr || text->role != "assistant" || text->content.empty()) return std::nullopt;
  const auto* part = std::get_if<llm::ChatCompletionMessageContentText>(&text->content.back());
  if (part == nullptr) return std::nullopt;
  return part->text;
}

// Called outside the state lock: the clipboard's owner may need the main thread, which may be
// waiting for the state.
void copy_or_report(const std::string& text) {
  auto& copy = conversation_pipeline().copy_to_clipboard;
  if (!copy) {
    report_error(kClipboardUnavailable);
    return;
  }
  if (Status copied = copy(text); !copied) report_error(copied.error());
}

void start_transformation(std::string text, bool without_audio) {
  auto& start = conversation_pipeline().start_transformation;
  // Checked before the generation moves on, so a missing hook leaves the generation untouched.
  if (!start) {
    report_conversation_error(kTransformationUnavailable);
    return;
  }
  // The new generation goes with the job, which marks what an earlier transformation still posts
  // as superseded.
  start(TransformationJob{advance_generation(), std::move(text), without_audio});
}

// The dictation ends and what it recorded goes to transcription.
Status end_listening() {
  trace_mark("dictation.stop");
  Result<std::shared_ptr<StopReport>> report = stop_recording();
  if (!report) return make_error(report.error());
  // Uses the generation that the starting press set, without advancing it: the transcription
  // belongs to the same dictation. The two failures below put the state back to Idle through
  // report_conversation_error.
  switch (start_transcription(*report, current_generation())) {
    case HandoverResult::Started:
      break;
    case HandoverResult::NoTranscriptionModel:
      report_conversation_error(
          "Transcription model not picked. Please pick a model in the settings.");
      break;
    case HandoverResult::Unavailable:
      report_conversation_error(kTranscriptionUnavailable);
      break;
  }
  return Ok{};
}

// Tells both the log and the user, and leaves the work in progress undisturbed.
void refuse_press(const char* message) {
  conversation_log().info("A press of the recording shortcut started nothing: {}", message);
  report_error(message);
}

Status on_recording(const AppStateContext& snapshot) {
  switch (snapshot.conversation_context.state) {
    case State::Idle:
      // Moved on before recording starts, so late results of an earlier dictation cannot reach
      // this one.
      advance_generation();
      return start_recording();
    case State::Listening:
      return end_listening();
    case State::Transcribing:
      refuse_press(kStillTranscribing);
      return Ok{};
    case State::Transforming:
      refuse_press(kStillAnswering);
      return Ok{};
    case State::Error:
      return Ok{};
  }
  return Ok{};
}

Status on_reset(const AppStateContext& snapshot) {
  // The generation goes first, so results already on their way are dropped. The conversation is
  // then cleared even if the recording could not be cancelled; that failure is still returned to
  // the caller.
  advance_generation();
  Status cancelled = cancel_listening(snapshot);
  update_state(reset_conversation);
  return cancelled;
}

Status on_close_recording_window() {
  // Unlike on_reset, a failed cancel returns before the state changes, so it stays Listening and
  // the window can be closed again. The messages are kept.
  if (Status sent = cancel_recording(); !sent) return sent;
  audio::play_cancel_cue();
  update_state([](AppStateContext& live) { live.conversation_context.state = State::Idle; });
  return Ok{};
}

// Closing the recorder while tool calls are outstanding stops the answer as it stops a
// recording: a tool server that never answers would otherwise hold the dictation for good.
// Moving the generation on drops what the calls and the round still post.
void stop_waiting_for_tools() {
  advance_generation();
  audio::play_cancel_cue();
  update_state([](AppStateContext& live) {
    live.conversation_context.state = State::Idle;
    live.conversation_context.pending_tool_call_ids.clear();
  });
}

void on_screenshot() {
  auto& start = conversation_pipeline().start_screenshot;
  if (!start) {
    report_error(kScreenshotUnavailable);
    return;
  }
  // Must come before start(): a capture that finished quickly would set Idle first, and a later
  // Screenshotting would then block each further screenshot.
  update_state([](AppStateContext& live) {
    live.conversation_context.screenshot_state = ScreenshotState::Screenshotting;
  });
  start();
}

void on_copy_text() {
  auto& copy = conversation_pipeline().copy_selected_text;
  if (!copy) {
    report_error(kSelectedTextUnavailable);
    return;
  }
  // No state is set here, because copy_text_from_clipboard sets Copying and Idle itself.
  copy();
}

void on_transcription_success(const AppStateContext& snapshot, std::string text) {
  conversation_log().info("Transcription success!");
  std::vector<Persona> personas = snapshot.personas_context.personas;
  // What the voice command step returns goes to the model, not the raw transcript. The flag is
  // false because this text came from a recording; on_text_message passes true for typed text.
  start_transformation(apply_voice_command(std::move(text), personas), false);
}

void on_transformation_success() {
  std::optional<std::string> answer;
  bool paste = false;
  // The answer, the move to Idle and the paste choice are taken in one update, so they belong to
  // the same moment. Without an answer the state stays Transforming, and on_tool_call_result
  // carries on once the tools have replied.
  update_state([&](AppStateContext& live) {
    answer = final_answer(live.conversation_context.conversation);
    if (answer) {
      live.conversation_context.state = State::Idle;
      paste = live.active_persona && live.active_persona->paste_on_finish;
    }
    // Posted without an answer too, so a round that ended in tool calls also reaches history.
    post_history(live);
  });
  if (!answer) return;
  ConversationPipeline& pipeline = conversation_pipeline();
  if (paste) {
    if (pipeline.paste_on_main_thread) {
      pipeline.paste_on_main_thread(*answer);
    } else {
      report_error(kPasteUnavailable);
    }
  }
  // The answer goes to the clipboard whether or not the persona pastes, and also when pasting is
  // unavailable.
  copy_or_report(*answer);
}

// Put after the text of an answer that broke off, so that it never passes for a whole one.
constexpr const char* kIncompleteMark = "\n\n[The answer broke off here: it is incomplete.]";

// Marks the answer that a failed transformation leaves in the conversation; whether there was
// one.
bool mark_incomplete_answer(SharedList<ConversationMessage>& conversation) {
  if (conversation.empty()) return false;
  const auto* text = std::get_if<ConversationTextMessage>(&conversation.back());
  if (text == nullptr || text->role != "assistant" || text->content.empty()) return false;
  const auto* part = std::get_if<llm::ChatCompletionMessageContentText>(&text->content.back());
  // An empty text counts as no answer; otherwise the mark would stand alone, and the error would
  // speak of an answer that has no words.
  if (part == nullptr || part->text.empty()) return false;
  auto& marked = std::get<ConversationTextMessage>(conversation.mutate_back());
  std::get<llm::ChatCompletionMessageContentText>(marked.content.back()).text += kIncompleteMark;
  return true;
}

// Puts the dictation's words on the clipboard and says where they are, from what the copy did.
// Called outside the state lock, as copy_or_report.
std::string keep_words(const std::string& words) {
  auto& copy = conversation_pipeline().copy_to_clipboard;
  // A missing hook is turned into a failed copy, so one message below covers both cases.
  Status copied = copy ? copy(words) : Status(make_error(kClipboardUnavailable));
  if (copied) return "Your dictation is on the clipboard.";
  return fmt::format(
      "Your dictation could not be put on the clipboard ({}); it stays in the conversation.",
      copied.error());
}

// The words of a transformation that failed stay with the user, and the error says what was
// kept: the answer so far, marked, and the dictation on the clipboard.
void on_transformation_error(const AppStateContext& snapshot, std::string message) {
  const std::string& words = snapshot.conversation_context.transcription_text;
  // Done before the update because the copy must run outside the state lock. Without a transcript
  // the clipboard is left alone.
  const std::string kept = words.empty() ? std::string() : keep_words(words);
  // The error grows in order: the original message, then the note on the partial answer if one was
  // marked, then where the dictation is. The answer is marked in the same update that ends the
  // dictation, so no chunk can slip in between.
  update_state([&](AppStateContext& live) {
    if (mark_incomplete_answer(live.conversation_context.conversation)) {
      message +=
          " What came of the answer stays in the conversation, marked incomplete; ask again for "
          "the whole answer.";
    }
    if (!kept.empty()) message += " " + kept;
    push_conversation_error(live, std::move(message));
  });
}

void on_tool_call(const llm::ChatCompletionChunkToolCall& call) {
  const std::string name = call.function.name.value_or("");
  // The name is cut at the first "--": "files--read--all" gives "files" and "read--all". A call
  // without a name becomes an empty string and is refused as invalid.
  const std::size_t split = name.find("--");
  if (split == std::string::npos) {
    update_state([&](AppStateContext& live) {
      live.errors.push_back(new_app_error(fmt::format("Invalid tool call name: {}", name)));
      live.conversation_context.state = State::Idle;
    });
    return;
  }
  // Without an id the result could never be matched: the transformation would wait forever.
  if (!call.id) {
    report_conversation_error(fmt::format("The model called the tool {} without an id.", name));
    return;
  }
  auto& start = conversation_pipeline().start_tool_call;
  if (!start) {
    report_conversation_error(kToolCallsUnavailable);
    return;
  }
  ToolCall stored{*call.id,
                  {name.substr(0, split), name.substr(split + 2), call.function.arguments}};
  // The id and the call are recorded before the tool starts. A quick result would otherwise find
  // no id to remove, and the id added afterwards would stay pending.
  update_state([&](AppStateContext& live) {
    live.conversation_context.pending_tool_call_ids.push_back(stored.id);
    SharedList<ConversationMessage>& conversation = live.conversation_context.conversation;
    // Several calls of one round gather in a single "assistant" message; the first one creates it.
    if (!conversation.empty() &&
        std::holds_alternative<ConversationToolCallMessage>(conversation.back())) {
      std::get<ConversationToolCallMessage>(conversation.mutate_back())
          .tool_calls.push_back(stored);
    } else {
      conversation.push_back(ConversationToolCallMessage{"assistant", {stored}, utc_now()});
    }
  });
  // The generation is not advanced, since the call is part of the answer under way; closing the
  // recorder or a reset makes its result superseded.
  start(ToolCallJob{current_generation(), stored.function.arguments, stored.function.client_name,
                    stored.function.name, stored.id});
}

void on_tool_call_result(const ToolCallResult& result) {
  update_state([&](AppStateContext& live) {
    live.conversation_context.conversation.push_back(ConversationToolCallResultMessage{
        "tool", result.tool_call_id, result.content, result.created_at});
    // An id that is not pending changes nothing here, but its result has still been added to the
    // conversation.
    std::erase(live.conversation_context.pending_tool_call_ids, result.tool_call_id);
    post_history(live);
  });
  // Read afresh: the snapshot taken for this event still lists the id just removed and lacks the
  // result.
  const AppStateContext after = get_state();
  // The next round waits for the last result: with ids a and b pending, the result of a returns
  // here and that of b goes on. The Idle check covers a dictation that was ended in the meantime.
  if (after.conversation_context.state == State::Idle ||
      !after.conversation_context.pending_tool_call_ids.empty()) {
    return;
  }
  if (!after.conversation_model) {
    report_conversation_error(
        "Transformation model not found. Please pick a model in the settings.");
    return;
  }
  auto& start = conversation_pipeline().start_follow_up;
  if (!start) {
    report_conversation_error(kTransformationUnavailable);
    return;
  }
  const SharedList<ConversationMessage>& conversation = after.conversation_context.conversation;
  // The follow-up round keeps the current generation, and its copy of the conversation includes
  // the tool results just added.
  start(FollowUpJob{current_generation(), *after.conversation_model,
                    std::vector<ConversationMessage>(conversation.begin(), conversation.end())});
}

Status on_text_message(const AppStateContext& snapshot, std::string text) {
  // A text message replaces a recording in progress. If the cancel fails, the text is still sent
  // on and the failure is returned afterwards.
  Status cancelled = cancel_listening(snapshot);
  start_transformation(std::move(text), true);
  return cancelled;
}

void on_load_history(const AppStateContext& snapshot, const std::string& id) {
  // An unknown id changes nothing and raises no error.
  for (const History& entry : snapshot.history_context.history) {
    if (entry.id == id) {
      load_history_conversation(entry.conversation);
      return;
    }
  }
}

}  // namespace

Status handle_conversation_event(const Event& event, AppHandle&) {
  // Has to come before the state checks: a late chunk of an old answer would find the state
  // Transforming again and be written into the new one.
  if (is_superseded_result(event)) {
    conversation_log().debug("Dropped {} of a superseded transcription or transformation",
                             event_name(event));
    return Ok{};
  }
  // One copy serves all the decisions below. It does not follow later changes, so handlers write
  // to the live state and on_tool_call_result reads it again.
  const AppStateContext snapshot = get_state();
  const ConversationContext& context = snapshot.conversation_context;
  const State state = context.state;

  // These three reset the conversation in whatever state it is. The persona itself is not switched
  // here.
  if (std::holds_alternative<events::ActionPersonaCycleNext>(event) ||
      std::holds_alternative<events::ActionChangePersona>(event) ||
      std::holds_alternative<events::ActionStartNewConversation>(event)) {
    return on_reset(snapshot);
  }
  if (std::holds_alternative<events::ActionScreenshot>(event)) {
    // The second condition keeps one screenshot running at a time; a press during a capture is
    // ignored.
    if (idle_or_listening(state) && context.screenshot_state == ScreenshotState::Idle) {
      on_screenshot();
    }
    return Ok{};
  }
  if (std::holds_alternative<events::ActionCopyText>(event)) {
    if (idle_or_listening(state) && context.copy_text_state == CopyTextState::Idle) on_copy_text();
    return Ok{};
  }
  if (std::holds_alternative<events::ActionRecording>(event)) return on_recording(snapshot);
  // The recording thread's word that the microphone stopped by itself.
  if (std::holds_alternative<events::StopListening>(event)) {
    // The microphone's stop may arrive after the user has already ended the dictation; it is then
    // ignored instead of stopping the recording twice.
    return state == State::Listening ? end_listening() : Status(Ok{});
  }
  if (std::holds_alternative<events::ActionCloseRecordingWindow>(event)) {
    if (state == State::Listening) return on_close_recording_window();
    // While Transforming, a close takes effect if tool calls are pending; in the states not
    // handled here it changes nothing.
    if (state == State::Transforming && !context.pending_tool_call_ids.empty()) {
      stop_waiting_for_tools();
    }
    return Ok{};
  }
  if (auto* image = std::get_if<events::ActionAddImage>(&event)) {
    // Dropped while an answer is being written: a "user" message in the middle would make
    // append_transformation_chunk open a second answer after it. The same holds for the files and
    // text below.
    if (idle_or_listening(state)) add_image(std::move(image->value));
    return Ok{};
  }
  if (auto* file = std::get_if<events::ActionAddFile>(&event)) {
    if (idle_or_listening(state)) add_file(file->value);
    return Ok{};
  }
  if (auto* text = std::get_if<events::ActionAddText>(&event)) {
    if (idle_or_listening(state)) add_text(std::move(text->value));
    return Ok{};
  }
  if (auto* success = std::get_if<events::ActionTranscriptionSuccess>(&event)) {
    trace_mark("dictation.transcript");
    // Even a result of the current generation counts only while the state awaits it, so after an
    // error has set Idle a late transcript starts nothing.
    if (state == State::Transcribing) on_transcription_success(snapshot, std::move(success->value));
    return Ok{};
  }
  if (auto* error = std::get_if<events::ActionTranscriptionError>(&event)) {
    if (state == State::Transcribing) report_conversation_error(std::move(error->value));
    return Ok{};
  }
  if (auto* chunk = std::get_if<events::ActionTransformationChunk>(&event)) {
    if (state == State::Transforming) {
      update_state([&](AppStateContext& live) { append_transformation_chunk(live, chunk->value); });
    }
    return Ok{};
  }
  if (auto* call = std::get_if<events::ActionTransformationToolCall>(&event)) {
    if (state == State::Transforming) on_tool_call(call->value);
    return Ok{};
  }
  if (auto* result = std::get_if<events::ActionTransformationToolCallResult>(&event)) {
    if (state == State::Transforming) on_tool_call_result(result->value);
    return Ok{};
  }
  if (auto* error = std::get_if<events::ActionTransformationError>(&event)) {
    if (state == State::Transforming) on_transformation_error(snapshot, std::move(error->value));
    return Ok{};
  }
  if (std::holds_alternative<events::ActionTransformationSuccess>(event)) {
    if (state == State::Transforming) on_transformation_success();
    return Ok{};
  }
  if (auto* message = std::get_if<events::ActionTextMessage>(&event)) {
    // Allowed while Listening because on_text_message cancels the recording first.
    return idle_or_listening(state) ? on_text_message(snapshot, std::move(message->value))
                                    : Status(Ok{});
  }
  if (auto* load = std::get_if<events::ActionLoadHistoryConversation>(&event)) {
    // Stricter than the additions above: loading replaces the whole conversation, so it must not
    // happen under a running recording.
    if (state == State::Idle) on_load_history(snapshot, load->value);
    return Ok{};
  }
  if (auto* word = std::get_if<events::ActionAddDictionaryItem>(&event)) {
    if (idle_or_listening(state)) add_dictionary_item(std::move(word->value));
    return Ok{};
  }
  if (auto* word = std::get_if<events::ActionDeleteDictionaryItem>(&event)) {
    if (idle_or_listening(state)) delete_dictionary_item(word->value);
    return Ok{};
  }
  // Events of no concern to this listener are passed over as success.
  return Ok{};
}

}  // namespace dravik::conversation
