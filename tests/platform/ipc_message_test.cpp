// Reading the calls that pages post, and the shell's refusal texts for bad arguments.
#include <gtest/gtest.h>

#include "platform/ipc_call.h"
#include "platform/ipc_message.h"

namespace dravik::platform {
namespace {

constexpr const char* key = "0123456789abcdef0123456789abcdef";

struct MessageCase {
  const char* name;
  std::string text;
  std::string error;  // empty: read
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const MessageCase& row, std::ostream* out) { *out << row.name; }

class PageMessageRead : public ::testing::TestWithParam<MessageCase> {};

TEST_P(PageMessageRead, RefusesWhatIsNotAWellFormedMainFrameCall) {
  Result<PageMessage> message = read_page_message(GetParam().text, key);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(message.ok()) << (message.ok() ? "" : message.error());
  } else {
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.error(), GetParam().error);
  }
}

std::string call(const std::string& fields) {
  return std::string(R"({"key":")") + key + R"(","page":"p1",)" + fields + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PageMessageRead,
    ::testing::Values(
        MessageCase{"json_call", call(R"("cmd":"echo","resolve":1,"reject":2,"bytes":false,"args":{})"), ""},
        MessageCase{"bytes_call", call(R"("cmd":"echo","resolve":1,"reject":2,"bytes":true,"args":[0,255])"), ""},
        MessageCase{"other_frame_without_key",
                    R"({"page":"p","cmd":"echo","resolve":1,"reject":2,"bytes":false,"args":{}})",
                    "IPC message from a frame other than the main frame"},
        MessageCase{"other_frame_guessing_key",
                    R"({"key":"guess","page":"p","cmd":"echo","resolve":1,"reject":2,"bytes":false,"args":{}})",
                    "IPC message from a frame other than the main frame"},
        MessageCase{"key_of_wrong_type",
                    R"({"key":1,"page":"p","cmd":"echo","resolve":1,"reject":2,"bytes":false,"args":{}})",
                    "IPC message from a frame other than the main frame"},
        MessageCase{"not_json", "{\"key\":", "IPC message is not a JSON object"},
        MessageCase{"not_an_object", "[1,2]", "IPC message is not a JSON object"},
        MessageCase{"no_command", call(R"("resolve":1,"reject":2,"bytes":false,"args":{})"),
                    "IPC message field `cmd` is missing or invalid"},
        MessageCase{"negative_callback", call(R"("cmd":"echo","resolve":-1,"reject":2,"bytes":false,"args":{})"),
                    "IPC message field `resolve` is missing or invalid"},
        MessageCase{"no_args", call(R"("cmd":"echo","resolve":1,"reject":2,"bytes":false)"),
                    "IPC message field `args` is missing or invalid"},
        MessageCase{"byte_out_of_range", call(R"("cmd":"echo","resolve":1,"reject":2,"bytes":true,"args":[256])"),
                    "IPC message field `args` is missing or invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageMessageRead, KeepsTheCallsParts) {
  Result<PageMessage> message = read_page_message(
      call(R"("cmd":"event","resolve":7,"reject":8,"bytes":true,"args":[1,2,3])"), key);
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->page_token, "p1");
  EXPECT_EQ(message->command, "event");
  EXPECT_EQ(message->resolve_id, 7u);
  EXPECT_EQ(message->reject_id, 8u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(message->payload), (std::vector<std::uint8_t>{1, 2, 3}));
}

IpcRequest request(const char* command, IpcPayload payload) {
  auto page = std::make_shared<IpcPage>("main", [](std::function<void()>) {}, [](const std::string&) {});
  return IpcRequest{"main", command, std::move(payload), page, "p1"};
}

struct ArgumentCase {
  const char* name;
  IpcPayload payload;
  std::string error;  // empty: found
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ArgumentCase& row, std::ostream* out) { *out << row.name; }

class IpcArgument : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(IpcArgument, ReadsTheKeyOrGivesTheShellsText) {
  Result<nlohmann::json> value = ipc_argument(request("event", GetParam().payload), "event");
  if (GetParam().error.empty()) {
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(*value, std::get<nlohmann::json>(GetParam().payload)["event"]);
  } else {
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, IpcArgument,
    ::testing::Values(
        ArgumentCase{"present", nlohmann::json{{"event", {{"name", "OpenSettings"}}}}, ""},
        ArgumentCase{"present_null", nlohmann::json{{"event", nullptr}}, ""},
        ArgumentCase{"missing", nlohmann::json::object(),
                     "invalid args `event` for command `event`: command event missing required key event"},
        ArgumentCase{"not_an_object", nlohmann::json(nullptr),
                     "invalid args `event` for command `event`: command event missing required key event"},
        ArgumentCase{"bytes", std::vector<std::uint8_t>{1, 2},
                     "invalid args `event` for command `event`: command event expected a value for key "
                     "event but the IPC call used a bytes payload"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IpcChannelArgument, TakesTheChannelTextOnly) {
  Result<IpcChannel> channel = ipc_channel_argument(
      request("listen_for_audio_data", nlohmann::json{{"channel", "__CHANNEL__:42"}}), "channel");
  ASSERT_TRUE(channel.ok()) << channel.error();
  EXPECT_EQ(channel->id(), 42u);
  EXPECT_EQ(channel->window_label(), "main");

  for (const nlohmann::json& bad : {nlohmann::json(42), nlohmann::json("__CHANNEL__:"),
                                    nlohmann::json("__CHANNEL__:4x"), nlohmann::json("channel:4")}) {
    Result<IpcChannel> refused = ipc_channel_argument(
        request("subscribe_to_new_app_state", nlohmann::json{{"channel", bad}}), "channel");
    ASSERT_FALSE(refused.ok()) << bad.dump();
    EXPECT_EQ(refused.error(), "invalid args `channel` for command `subscribe_to_new_app_state`: "
                               "invalid channel value `" + bad.dump() +
                                   "`, expected a string in the `__CHANNEL__:ID` format");
  }
}

}  // namespace
}  // namespace dravik::platform
