// Reading the calls that pages post, and the shell's refusal texts for bad arguments.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "platform/ipc/ipc_call.h"
#include "platform/ipc/ipc_message.h"

namespace dravik::platform {
namespace {

constexpr const char* key = "0123456789abcdef0123456789abcdef";

// A row names the stage that refuses. With `head_error` set the test stops after the head, and
// `call_error` is not looked at.
struct MessageCase {
  // Also becomes the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  std::string text;
  std::string head_error;  // empty: the head is read
  std::string call_error;  // empty: the call is read (when the head is)
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const MessageCase& row, std::ostream* out) { *out << row.name; }

// Used by the TEST_P below. The plain TESTs that carry the same suite name do not get this fixture
// or a row.
class PageMessageRead : public ::testing::TestWithParam<MessageCase> {};

// The whole path of a posted text: head, admission on the text's length, arguments.
Result<PageMessage> read_posted(const PostedCall& head, std::string_view text) {
  Result<std::string> command = admit_call(head, count_utf16_units(text));
  if (!command) return make_error(command.error());
  return read_call(head, std::move(command).value());
}

TEST_P(PageMessageRead, RefusesWhatIsNotAWellFormedMainFrameCall) {
  Result<PostedCall> head = read_call_head(GetParam().text, key);
  if (!GetParam().head_error.empty()) {
    // An ASSERT, because asking for the error makes sense only after a refusal; a head that was
    // read ends the test here.
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error(), GetParam().head_error);
    return;
  }
  ASSERT_TRUE(head.ok()) << head.error();
  Result<PageMessage> message = read_posted(*head, GetParam().text);
  if (GetParam().call_error.empty()) {
    EXPECT_TRUE(message.ok()) << (message.ok() ? "" : message.error());
  } else {
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.error(), GetParam().call_error);
  }
}

// Puts the parts in as they are, without quoting or escaping, so rows can send malformed ones. A
// command must therefore bring its own JSON quotes, as in `R"("echo")"`. Page token and callback
// ids are fixed at p1, 1 and 2.
std::string call(const std::string& kind, const std::string& command, const std::string& args) {
  return std::string(key) + "\np1\n1\n2\n" + kind + "\n" + command + "\n" + args;
}

// Longer than the limit for JSON arguments, yet its row expects the refusal for another frame and
// not the one for size. This pins the order of the checks: the key comes first.
const std::string huge_foreign_post = "{\"args\":\"" + std::string(max_json_arguments, 'x') + "\"}";

// The numbers sit at the edges. Limit + 1 spaces make 16777217 characters and are refused, while
// limit - 2 spaces plus `{}` make exactly 16777216 and are read. A name of 300 characters is over
// the 256 allowed and is not quoted; one of 200 is accepted, but the error quotes its first 64 and
// an ellipsis. In `json 52428808` the kind line carries the length of arguments that were left
// out, and the refusal reports that number although the argument part is empty.
INSTANTIATE_TEST_SUITE_P(
    Messages, PageMessageRead,
    ::testing::Values(
        MessageCase{"json_call", call("json", R"("echo")", "{}"), "", ""},
        MessageCase{"bytes_call", call("bytes", R"("echo")", "AP8="), "", ""},
        MessageCase{"other_frame_without_key", "p\n1\n2\njson\n\"echo\"\n{}",
                    "IPC message from a frame other than the main frame", ""},
        MessageCase{"other_frame_guessing_key", "guess\np\n1\n2\njson\n\"echo\"\n{}",
                    "IPC message from a frame other than the main frame", ""},
        MessageCase{"key_with_a_prefix_only",
                    std::string(key).substr(0, 31) + "\np\n1\n2\njson\n\"echo\"\n{}",
                    "IPC message from a frame other than the main frame", ""},
        // Turned away by the key alone, however large: it is never parsed.
        MessageCase{"large_post_of_another_frame", huge_foreign_post,
                    "IPC message from a frame other than the main frame", ""},
        MessageCase{"no_command", std::string(key) + "\np1\n1\n2\njson\n",
                    "IPC message head is malformed", ""},
        MessageCase{"negative_callback", std::string(key) + "\np1\n-1\n2\njson\n\"echo\"\n{}",
                    "IPC message head is malformed", ""},
        MessageCase{"unknown_kind", call("text", R"("echo")", "{}"),
                    "IPC message head is malformed", ""},
        // The call's ids are known from here on: each refusal becomes the call's answer.
        MessageCase{"lone_surrogate_in_arguments", call("json", R"("echo")", R"({"t":"\ud83d"})"),
                    "", "invalid IPC arguments for command `echo`: not valid JSON"},
        MessageCase{"lone_surrogate_in_command", call("json", R"("echo\udc00")", "{}"), "",
                    "invalid IPC command name: not valid text"},
        MessageCase{"arguments_cut_short", call("json", R"("echo")", R"({"t":)"), "",
                    "invalid IPC arguments for command `echo`: not valid JSON"},
        MessageCase{
            "too_large", call("json", R"("echo")", std::string(max_json_arguments + 1, ' ')), "",
            "IPC arguments of command `echo` are too large: 16777217 characters, at most 16777216"},
        MessageCase{"at_the_limit",
                    call("json", R"("echo")", std::string(max_json_arguments - 2, ' ') + "{}"), "",
                    ""},
        // A long name is no command: refused without being read or quoted.
        MessageCase{"command_too_long", call("json", "\"" + std::string(300, 'c') + "\"", "{}"), "",
                    "invalid IPC command name: longer than 256 characters"},
        MessageCase{"command_without_its_end",
                    std::string(key) + "\np1\n1\n2\njson\n\"" + std::string(300, 'c'), "",
                    "invalid IPC command name: longer than 256 characters"},
        MessageCase{"unknown_name_quoted_short",
                    call("json", "\"" + std::string(200, 'c') + "\"", "{\"t\":"), "",
                    "invalid IPC arguments for command `" + std::string(64, 'c') +
                        "\u2026`: not valid JSON"},
        // Arguments too long to be taken are left out by the bridge, their length given instead.
        MessageCase{
            "arguments_left_out", call("json 52428808", R"("echo")", ""), "",
            "IPC arguments of command `echo` are too large: 52428808 characters, at most 16777216"},
        MessageCase{"left_out_length_not_a_number", call("json x", R"("echo")", ""),
                    "IPC message head is malformed", ""},
        MessageCase{"bytes_not_base64", call("bytes", R"("echo")", "AP8*"), "",
                    "invalid IPC arguments for command `echo`: not valid Base64"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageMessageRead, KeepsTheCallsParts) {
  // The callback ids differ, so a reader that swapped them would fail here.
  std::string text = std::string(key) + "\np1\n7\n8\nbytes\n\"event\"\nAQID";
  Result<PostedCall> head = read_call_head(text, key);
  ASSERT_TRUE(head.ok()) << head.error();
  Result<PageMessage> message = read_posted(*head, text);
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->page_token, "p1");
  EXPECT_EQ(message->command, "event");
  EXPECT_EQ(message->resolve_id, 7u);
  EXPECT_EQ(message->reject_id, 8u);
  // `std::get` throws if the payload holds JSON instead of bytes, which also fails the test. The
  // Base64 text must arrive decoded.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(message->payload),
            (std::vector<std::uint8_t>{1, 2, 3}));
}

// A large call is admitted or refused on its first characters and its length, before the
// rest of it is copied out of the page's text.
TEST(PageMessageRead, AdmitsOnTheHeadAndTheLengthAlone) {
  struct Row {
    const char* name;
    const char* kind;
    // The length the call claims to have; no text of that size is built.
    std::size_t arguments;  // characters
    std::string error;      // empty: admitted
  };
  // The kinds have limits of their own: 16777217 characters are refused as JSON but admitted as
  // bytes, which are refused from 100663297 on.
  const Row rows[] = {
      {"json at the limit", "json", max_json_arguments, ""},
      {"json past the limit", "json", max_json_arguments + 1,
       "IPC arguments of command `echo` are too large: 16777217 characters, at most 16777216"},
      {"bytes past the json limit", "bytes", max_json_arguments + 1, ""},
      {"bytes past their limit", "bytes", max_bytes_arguments + 1,
       "IPC arguments of command `echo` are too large: 100663297 characters, at most 100663296"},
  };
  for (const Row& row : rows) {
    // The filler alone is `max_call_head` long, so the cut gives exactly that many characters for
    // either kind, with the head complete and the arguments broken off.
    std::string start =
        call(row.kind, R"("echo")", std::string(max_call_head, 'A')).substr(0, max_call_head);
    Result<PostedCall> head = read_call_head(start, key);
    ASSERT_TRUE(head.ok()) << row.name << ": " << head.error();
    // Admission takes the length of the whole text, so the claimed argument length is added to
    // where the arguments start. The text here is ASCII, so positions in bytes and in UTF-16 units
    // agree.
    Result<std::string> admitted = admit_call(*head, head->arguments_start + row.arguments);
    if (row.error.empty()) {
      ASSERT_TRUE(admitted.ok()) << row.name << ": " << admitted.error();
      // The admitted value is the command's name with its JSON quotes already removed.
      EXPECT_EQ(*admitted, "echo") << row.name;
    } else {
      ASSERT_FALSE(admitted.ok()) << row.name;
      EXPECT_EQ(admitted.error(), row.error) << row.name;
    }
  }
}

// Builds a request as if page p1 of window "main" had sent it. Both callbacks of the page do
// nothing, so work or scripts handed to them are dropped; these tests look at return values alone.
IpcRequest request(const char* command, IpcPayload payload) {
  auto page = std::make_shared<IpcPage>(
      "main", [](std::function<void()>) {}, [](const std::string&) {});
  return IpcRequest{"main", command, std::move(payload), page, "p1"};
}

struct ArgumentCase {
  const char* name;
  // Holds either JSON or bytes; the bytes row checks that a key asked of a bytes payload gets an
  // error text of its own.
  IpcPayload payload;
  std::string error;  // empty: found
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ArgumentCase& row, std::ostream* out) { *out << row.name; }

class IpcArgument : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(IpcArgument, ReadsTheKeyOrGivesTheShellsText) {
  // Command and key are both "event", so the word stands for both in the expected texts.
  Result<nlohmann::json> value = ipc_argument(request("event", GetParam().payload), "event");
  if (GetParam().error.empty()) {
    ASSERT_TRUE(value.ok()) << value.error();
    // The expected value is looked up in the row's own payload. On a const JSON object `[]` needs
    // the key to exist, so a row without an error must contain "event".
    EXPECT_EQ(*value, std::get<nlohmann::json>(GetParam().payload)["event"]);
  } else {
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error(), GetParam().error);
  }
}

// A key whose value is null counts as found. An empty object and a payload that is no object give
// the same "missing required key" text. The nested braces of the first row build
// `{"event":{"name":"OpenSettings"}}`.
INSTANTIATE_TEST_SUITE_P(
    Payloads, IpcArgument,
    ::testing::Values(
        ArgumentCase{"present", nlohmann::json{{"event", {{"name", "OpenSettings"}}}}, ""},
        ArgumentCase{"present_null", nlohmann::json{{"event", nullptr}}, ""},
        ArgumentCase{
            "missing", nlohmann::json::object(),
            "invalid args `event` for command `event`: command event missing required key event"},
        ArgumentCase{
            "not_an_object", nlohmann::json(nullptr),
            "invalid args `event` for command `event`: command event missing required key event"},
        ArgumentCase{
            "bytes", std::vector<std::uint8_t>{1, 2},
            "invalid args `event` for command `event`: command event expected a value for key "
            "event but the IPC call used a bytes payload"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IpcChannelArgument, TakesTheChannelTextOnly) {
  // The id is the number after the prefix, 42. The window label is not in the argument: it comes
  // from the request, which `request` sets to "main".
  Result<IpcChannel> channel = ipc_channel_argument(
      request("listen_for_audio_data", nlohmann::json{{"channel", "__CHANNEL__:42"}}), "channel");
  ASSERT_TRUE(channel.ok()) << channel.error();
  EXPECT_EQ(channel->id(), 42u);
  EXPECT_EQ(channel->window_label(), "main");

  // A bare number, a prefix without an id, an id with a letter after its digit, and a wrong
  // prefix. The id must be digits to the end, so `4x` is not read as 4.
  for (const nlohmann::json& bad :
       {nlohmann::json(42), nlohmann::json("__CHANNEL__:"), nlohmann::json("__CHANNEL__:4x"),
        nlohmann::json("channel:4")}) {
    Result<IpcChannel> refused = ipc_channel_argument(
        request("subscribe_to_new_app_state", nlohmann::json{{"channel", bad}}), "channel");
    ASSERT_FALSE(refused.ok()) << bad.dump();
    // The refusal quotes the value as JSON, so a string shows with its quotes and the number 42
    // without.
    EXPECT_EQ(refused.error(),
              "invalid args `channel` for command `subscribe_to_new_app_state`: "
              "invalid channel value `" +
                  bad.dump() + "`, expected a string in the `__CHANNEL__:ID` format");
  }
}

}  // namespace
}  // namespace dravik::platform
