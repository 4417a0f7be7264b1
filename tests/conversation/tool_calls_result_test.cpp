// One tool call: the arguments handed to the MCP server and the result text the model receives.

#include <gtest/gtest.h>

#include "conversation/tool_calls.h"
#include "support/output_world.h"

namespace dravik::testing {
namespace {

using conversation::current_generation;

using conversation::McpToolResult;
using conversation::ToolCallJob;

// Adds nothing to the shared fixture; it gives the two tests below a name of their own.
class ToolCallsResultTest : public OutputTest {};

TEST_F(ToolCallsResultTest, ArgumentsAndResultsAsTheModelSeesThem) {
  struct Row {
    const char* name;
    const char* arguments;
    bool servers_installed;
    Result<McpToolResult> answer;
    // The text "none" is not the same as an empty optional. The handler below stores "none" when
    // it is called without arguments, so the row with `null` expects a call, while the row with
    // `[1,2]` expects that the handler never runs.
    std::optional<std::string> expected_call;  // the arguments the server got; none: not called
    const char* expected_content;
  };
  const Row rows[] = {
      {"object", R"({"q":"milk"})", true,
       McpToolResult{R"([{"type":"text","text":"ok"}])", std::nullopt}, R"({"q":"milk"})",
       R"({"content":[{"type":"text","text":"ok"}]})"},
      {"null gives none", "null", true, McpToolResult{"[]", std::nullopt}, "none",
       R"({"content":[]})"},
      {"empty gives none", "", true, McpToolResult{"[]", std::nullopt}, "none",
       R"({"content":[]})"},
      {"error flag kept", "{}", true, McpToolResult{"[]", true}, "{}",
       R"({"content":[],"isError":true})"},
      {"server error", "{}", true, Error{R"(ToolCallFailed("connection closed"))"}, "{}",
       R"(Error calling tool: ToolCallFailed("connection closed"))"},
      {"not an object", "[1,2]", true, McpToolResult{"[]", std::nullopt}, std::nullopt,
       R"(Error calling tool: InvalidArguments("the arguments are not a JSON object"))"},
      {"no MCP servers", "{}", false, McpToolResult{"[]", std::nullopt}, std::nullopt,
       R"(Error calling tool: ClientNotFound("notes"))"},
  };
  // Results of earlier rows stay in the list of events, so each row waits for the next index: the
  // first row takes result 0, the second result 1.
  std::size_t results = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<std::string> called;
    // Drops the handler of the row before, which holds references to that row's locals. Where no
    // servers are installed, `call_tool` stays empty, and that is what leads to ClientNotFound.
    conversation::tool_servers() = {};
    if (row.servers_installed) {
      conversation::tool_servers().call_tool = [&](const std::string& client,
                                                   const std::string& tool,
                                                   const std::optional<std::string>& arguments) {
        EXPECT_EQ(client, "notes");
        EXPECT_EQ(tool, "search--all");
        called = arguments.value_or("none");
        return row.answer;
      };
    }
    conversation::run_tool_call_thread(
        ToolCallJob{current_generation(), row.arguments, "notes", "search--all", "call_7"});
    // Read without waiting, so this relies on the tool having been called by the time
    // run_tool_call_thread returns.
    EXPECT_EQ(called, row.expected_call);
    auto result = wait_for_event<events::ActionTransformationToolCallResult>(results++);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value.tool_call_id, "call_7");
    EXPECT_EQ(result->value.content, row.expected_content);
  }
}

TEST_F(ToolCallsResultTest, AResultOfAnEarlierGenerationIsNotPosted) {
  conversation::tool_servers().call_tool =
      [](const std::string&, const std::string&,
         const std::optional<std::string>&) -> Result<McpToolResult> {
    // The job below took its generation before this handler runs. Advancing here makes the job one
    // generation old by the time its result comes back, so the result has to be discarded.
    conversation::advance_generation();  // a reset while the tool ran
    return McpToolResult{"[]", std::nullopt};
  };
  conversation::run_tool_call_thread(
      ToolCallJob{current_generation(), "{}", "notes", "search", "call_1"});
  EXPECT_TRUE(delivered_names().empty());
}

}  // namespace
}  // namespace dravik::testing
