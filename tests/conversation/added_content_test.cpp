// Added text, images and files, the binary file message, the dictionary and loading a
// conversation from history.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conversation/added_content.h"
#include "conversation_world.h"
#include "support/log_capture.h"

namespace dravik::testing {
namespace {

using State = ConversationState;

// Runs each message through the decoder and then compares either the start of the error or the
// data URL and the logged warning. A message is a four-byte header length, most significant byte
// first, then the JSON header, then the file's bytes.
TEST(BinaryFileMessage, DecodesTheHeaderAndTheFile) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> message;
    std::string error;  // empty: decoded
    std::string data_url;
    std::string warning;  // in the log
  };
  // The length claims a header of 100 bytes, but the message is 50 bytes long in all, so only 46
  // follow the length.
  std::vector<std::uint8_t> short_header = {0, 0, 0, 100};
  short_header.resize(50, 'x');
  // The text before the bad byte is six bytes long, which gives index 6 in the expected error.
  // 0xC3 opens a two-byte character, and 0x28 cannot continue it.
  std::vector<std::uint8_t> bad_utf8 = file_message("{\"a\":\"\xC3\x28\"}", "");
  // 0xE2 0x82 are the first two bytes of a three-byte character, so this input is cut short and
  // gets a different error from the invalid one above.
  std::vector<std::uint8_t> cut_utf8 = file_message("{\"a\":\"\xE2\x82", "");
  // In the row near 4 GiB, adding 4 to the length in 32 bits would wrap to 3 and seem to fit the
  // six-byte message. A type that is missing or no text becomes application/octet-stream. A size
  // that is missing, negative or fractional counts as 0, so a warning follows only when the file
  // has bytes.
  const std::vector<Row> rows = {
      {"three bytes", {1, 2, 3}, "Invalid binary data: too short", "", ""},
      {"empty", {}, "Invalid binary data: too short", "", ""},
      {"header longer than the message", short_header,
       "Invalid binary data: metadata size mismatch", "", ""},
      {"header length near 4 GiB",
       {0xFF, 0xFF, 0xFF, 0xFF, '{', '}'},
       "Invalid binary data: metadata size mismatch",
       "",
       ""},
      {"header not UTF-8", bad_utf8,
       "Failed to parse metadata as UTF-8: invalid utf-8 sequence of 1 bytes from index 6", "", ""},
      {"header ends inside a character", cut_utf8,
       "Failed to parse metadata as UTF-8: incomplete utf-8 byte sequence from index 6", "", ""},
      {"header not JSON", file_message("{file", "abc"), "Failed to parse metadata JSON: ", "", ""},
      {"type and size", file_message(R"({"file_type":"image/png","file_size":3})", "abc"), "",
       "data:image/png;base64,YWJj", ""},
      {"size mismatch warns", file_message(R"({"file_type":"image/png","file_size":3})", "abcd"),
       "", "data:image/png;base64,YWJjZA==", "File size mismatch: expected 3, got 4"},
      {"empty object", file_message("{}", ""), "", "data:application/octet-stream;base64,", ""},
      {"an array header", file_message("[1,2]", "a"), "",
       "data:application/octet-stream;base64,YQ==", "File size mismatch: expected 0, got 1"},
      {"a number header", file_message("7", ""), "", "data:application/octet-stream;base64,", ""},
      {"fractional size counts as 0", file_message(R"({"file_size":3.0})", "abc"), "",
       "data:application/octet-stream;base64,YWJj", "File size mismatch: expected 0, got 3"},
      {"negative size counts as 0", file_message(R"({"file_size":-1})", ""), "",
       "data:application/octet-stream;base64,", ""},
      {"type that is no text", file_message(R"({"file_type":5})", ""), "",
       "data:application/octet-stream;base64,", ""},
      {"other keys ignored",
       file_message(R"({"name":"x.pdf","file_type":"application/pdf","file_size":2})", "\xFF\x01"),
       "", "data:application/pdf;base64,/wE=", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A capture for each row keeps one row's warning from being found in the next.
    LogCapture log;
    auto decoded = conversation::decode_binary_file_message(row.message);
    if (!row.error.empty()) {
      ASSERT_FALSE(decoded);
      // Only the start is compared, because the JSON row leaves out the detail that follows its
      // prefix.
      EXPECT_THAT(decoded.error(), ::testing::StartsWith(row.error));
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(conversation::file_data_url(*decoded), row.data_url);
    // Rows that expect no warning also check that none was logged, so a needless size warning
    // fails them.
    if (row.warning.empty()) {
      EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr("mismatch")));
    } else {
      EXPECT_THAT(log.text(), ::testing::HasSubstr("warning " + row.warning));
    }
  }
}

TEST_F(ConversationTest, AddedContentJoinsTheConversationAndHistory) {
  Persona active = make_persona("a");
  // These values differ from an idle, empty conversation so that the checks below can tell whether
  // adding content resets the listening state, the pending tool call or the current history entry.
  set_state([&](AppStateContext& s) {
    s.active_persona = active;
    s.conversation_context.state = State::Listening;
    s.conversation_context.pending_tool_call_ids = {"kept"};
    s.history_context.current_history_id = "h1";
  });
  // Empty text is not skipped: it becomes a message like any other.
  ASSERT_TRUE(deliver(events::ActionAddText{""}).ok());
  ASSERT_TRUE(deliver(events::ActionAddImage{"https://example.invalid/cat.png"}).ok());
  ASSERT_TRUE(deliver(events::ActionAddFile{
                          file_message(R"({"file_type":"text/plain","file_size":2})", "hi")})
                  .ok());
  AppStateContext after = state();
  const auto& conversation = after.conversation_context.conversation;
  ASSERT_EQ(conversation.size(), 3u);
  // An image address is kept as given, while a file turns into a data URL. The file travels as
  // image content even when its type is text/plain, and "hi" encodes to aGk=.
  const std::vector<llm::ChatCompletionMessageContent> expected[] = {
      {llm::ChatCompletionMessageContentText{""}},
      {llm::ChatCompletionMessageContentImage{{"https://example.invalid/cat.png"}}},
      {llm::ChatCompletionMessageContentImage{{"data:text/plain;base64,aGk="}}}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& message = std::get<ConversationTextMessage>(conversation[i]);
    EXPECT_EQ(message.role, "user");
    EXPECT_FALSE(message.audio_file_path);
    EXPECT_EQ(message.content, expected[i]);
  }
  EXPECT_EQ(after.conversation_context.state, State::Listening);
  EXPECT_EQ(after.conversation_context.pending_tool_call_ids, std::vector<std::string>{"kept"});
  EXPECT_EQ(after.history_context.current_history_id, std::optional<std::string>("h1"));
  // Each addition posts one history event with the active persona. The lists have 1, 2 and 3
  // messages, so an event keeps the conversation of its moment and does not follow later
  // additions.
  auto posted = posted_events();
  ASSERT_EQ(posted.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& history = std::get<events::ActionUpdateOrCreateHistory>(posted[i]);
    EXPECT_EQ(history.first, std::optional<Persona>(active));
    EXPECT_EQ(history.second.size(), i + 1) << "the conversation as it was after each addition";
  }
}

TEST_F(ConversationTest, AFileThatCannotBeAddedChangesNothing) {
  set_state([](AppStateContext& s) {
    s.conversation_context.conversation.push_back(text_message("user", "q"));
  });
  // Taken after the setup, so comparing whole states below also covers parts this test does not
  // name, such as the error list.
  const AppStateContext before = state();
  {
    LogCapture log;
    // Delivery still succeeds when the file cannot be decoded. The failure goes to the log only,
    // and the unchanged state shows that the user gets no error for it.
    ASSERT_TRUE(deliver(events::ActionAddFile{{1, 2, 3}}).ok());
    EXPECT_THAT(
        log.text(),
        ::testing::HasSubstr("error Failed to decode binary file: Invalid binary data: too short"));
  }
  EXPECT_TRUE(state() == before);
  EXPECT_TRUE(posted_events().empty());

  // Too large: refused with an error the user sees, and nothing else changes.
  std::string big(conversation::kMaxAddedFileBytes + 1, 'x');
  // The file is one byte over the limit. That byte is lost when the size is rounded to one
  // decimal, so the message names 25.0 MiB for both the file and the limit.
  ASSERT_TRUE(
      deliver(events::ActionAddFile{file_message(R"({"file_type":"video/mp4"})", big)}).ok());
  AppStateContext after = state();
  ASSERT_EQ(after.errors.size(), 1u);
  EXPECT_EQ(after.errors[0].message,
            "This file is too large to add to the conversation (25.0 MiB). Files can be at most "
            "25.0 MiB.");
  EXPECT_TRUE(after.conversation_context.conversation == before.conversation_context.conversation);
  EXPECT_TRUE(posted_events().empty());

  // Exactly at the limit it is taken.
  big.pop_back();
  // The limit applies to the file alone: the whole message, with its length and header, is larger
  // than the limit and is still accepted.
  ASSERT_TRUE(
      deliver(events::ActionAddFile{file_message(R"({"file_type":"video/mp4"})", big)}).ok());
  // The question from the setup and the accepted file; the two refused files added nothing.
  EXPECT_EQ(state().conversation_context.conversation.size(), 2u);
}

TEST_F(ConversationTest, DictionaryKeepsDuplicatesAndDeletesTheFirst) {
  for (const char* word : {"Dravik", "", "Ovrant"})
    ASSERT_TRUE(deliver(events::ActionAddDictionaryItem{word}).ok());
  // The dictionary already holds the first word before the test adds it, so it appears twice. The
  // empty word is kept as well, and new words go to the end.
  EXPECT_EQ(state().conversation_context.dictionary,
            (std::vector<std::string>{"Dravik", "Dravik", "", "Ovrant"}));
  // One of the two equal entries is removed and the other stays. The next deletion differs only in
  // its capital letter and matches nothing, so the comparison is case-sensitive.
  ASSERT_TRUE(deliver(events::ActionDeleteDictionaryItem{"Dravik"}).ok());
  ASSERT_TRUE(deliver(events::ActionDeleteDictionaryItem{"dravik"}).ok())
      << "not there: nothing happens";
  EXPECT_EQ(state().conversation_context.dictionary,
            (std::vector<std::string>{"Dravik", "", "Ovrant"}));
  EXPECT_TRUE(posted_events().empty()) << "no history event for the dictionary";
}

TEST_F(ConversationTest, LoadingFromHistoryReplacesTheConversation) {
  History first;
  first.id = "h1";
  first.conversation = SharedList<ConversationMessage>({text_message("user", "one")});
  // The second entry starts as a copy of the first, so the two differ only in their id and
  // conversation.
  History second = first;
  second.id = "h2";
  second.conversation = SharedList<ConversationMessage>(
      {text_message("user", "two"), text_message("assistant", "2")});
  Persona active = make_persona("c");
  set_state([&](AppStateContext& s) {
    s.history_context.history = SharedList<History>({first, second});
    s.history_context.current_history_id = "h1";
    s.active_persona = active;
    s.conversation_context.conversation.push_back(text_message("user", "open"));
  });
  // An unknown id is not reported as a failure; the open conversation stays as it was.
  ASSERT_TRUE(deliver(events::ActionLoadHistoryConversation{"nope"}).ok());
  EXPECT_EQ(state().conversation_context.conversation.size(), 1u);
  ASSERT_TRUE(deliver(events::ActionLoadHistoryConversation{"h2"}).ok());
  AppStateContext after = state();
  // The loaded messages replace the open ones and are not appended to them.
  EXPECT_TRUE(after.conversation_context.conversation == second.conversation);
  // The current history id is cleared, not set to "h2", so the loaded conversation is not tied to
  // the entry it came from.
  EXPECT_FALSE(after.history_context.current_history_id);
  EXPECT_EQ(after.active_persona, std::optional<Persona>(active));
  EXPECT_EQ(after.conversation_context.state, State::Idle);
  // Loading alone writes nothing back to the history.
  EXPECT_TRUE(posted_events().empty());
}

}  // namespace
}  // namespace dravik::testing
