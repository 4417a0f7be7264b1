// Our MCP client over standard streams against the real servers and our fixtures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mcp/client.h"
#include "mcp/mcp_peers.h"
#include "mcp/stdio_transport.h"
#include "mcp/url.h"

namespace dravik::mcp {
namespace {

using namespace std::chrono_literals;
using testing::everything_stdio_command;
using testing::handshake_command;
using testing::hostile_command;

// Runs the whole way to a connected client: split the command, spawn the process, shake hands. The
// first step that fails ends it and its error text is passed on, so tests can compare the texts of
// all three steps. The timeout limits the connecting; later calls bring their own.
Result<std::shared_ptr<Client>> start(const std::string& command,
                                      std::chrono::milliseconds timeout = 20s,
                                      const std::map<std::string, std::string>& env = {}) {
  auto split = split_command(command);
  if (!split) return make_error(split.error());
  auto transport = spawn_stdio_transport(*split, env);
  if (!transport) return make_error(transport.error());
  return Client::connect(std::move(*transport), timeout);
}

// Throws if there is no content at all; a first block without a "text" field gives an empty
// string.
std::string first_text(const CallToolResult& result) {
  return result.content.at(0).value("text", "");
}

// Every single space separates, so two in a row enclose an empty argument and a leading one leaves
// the program empty. Tabs and quotes are ordinary characters: "a b" in quotes becomes two
// arguments, each keeping one quote.
TEST(SplitCommand, SplitsAtEverySpaceAndNowhereElse) {
  struct Row {
    std::string command;
    std::string program;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"node server.js stdio", "node", {"server.js", "stdio"}},
      {"node  server.js", "node", {"", "server.js"}},
      {"node server.js ", "node", {"server.js", ""}},
      {" node", "", {"node"}},
      {"node\tserver.js", "node\tserver.js", {}},
      {"node \"a b\"", "node", {"\"a", "b\""}},
  };
  for (const Row& row : rows) {
    auto split = split_command(row.command);
    ASSERT_TRUE(split.ok()) << row.command;
    EXPECT_EQ(split->program, row.program) << row.command;
    EXPECT_EQ(split->arguments, row.arguments) << row.command;
  }
  // Only the empty command is refused here. " node" splits without error and fails later, when its
  // empty program is spawned.
  auto empty = split_command("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Empty command");
  // Everything after the program is hidden, harmless arguments included.
  EXPECT_EQ(masked_command("node server.js --token secret"), "node <arguments hidden>");
}

TEST(ResolveUrl, ResolvesTheEndpointAgainstTheServerAddress) {
  // The base has a path, a query and a fragment so that the rows show which of them survive.
  // "messages" replaces the last segment "sse" and drops the query, while an empty reference keeps
  // path and query and loses only "#top".
  const std::string base = "http://127.0.0.1:3001/sse?x=1#top";
  struct Row {
    std::string reference;
    std::string expected;
  };
  // Escapes already present stay as written, so "%2f" is neither decoded nor put in upper case,
  // but a "%" that starts no escape becomes "%25". "../up/./there" cannot climb above the root and
  // ends at "/up/there".
  const Row rows[] = {
      {"/message?sessionId=42", "http://127.0.0.1:3001/message?sessionId=42"},
      {"messages", "http://127.0.0.1:3001/messages"},
      {"http://other:9/post", "http://other:9/post"},
      {"", "http://127.0.0.1:3001/sse?x=1"},
      {"../up/./there", "http://127.0.0.1:3001/up/there"},
      // What the URL Standard encodes is encoded, in each part by that part's rules.
      {"/a b", "http://127.0.0.1:3001/a%20b"},
      {"/p?q=a b&r='1'#x y", "http://127.0.0.1:3001/p?q=a%20b&r=%271%27#x%20y"},
      {"/\"<>`{}^", "http://127.0.0.1:3001/%22%3C%3E%60%7B%7D%5E"},
      {"/caf\xC3\xA9", "http://127.0.0.1:3001/caf%C3%A9"},
      {"/%41%2f", "http://127.0.0.1:3001/%41%2f"},
      // Spaces and controls around it go, tabs and line breaks inside it too.
      {" \t/po\tst\n?id=4\r2 ", "http://127.0.0.1:3001/post?id=42"},
      // A backslash in the path is a slash.
      {"\\up\\there", "http://127.0.0.1:3001/up/there"},
      {"http://other:9/a b", "http://other:9/a%20b"},
      // Kept by the standard but refused by RFC 3986: encoded all the same.
      {"/a|b[c]", "http://127.0.0.1:3001/a%7Cb%5Bc%5D"},
      {"/100%", "http://127.0.0.1:3001/100%25"},
  };
  for (const Row& row : rows) {
    auto resolved = resolve_url(base, row.reference);
    ASSERT_TRUE(resolved.ok()) << row.reference << ": " << resolved.error();
    EXPECT_EQ(*resolved, row.expected) << row.reference;
  }
  // The bracket opens an IPv6 address that is never closed, so parsing itself fails.
  EXPECT_FALSE(resolve_url(base, "http://[bad").ok());
  // Resolved, but to no address a post can go to.
  for (const char* nowhere : {"//", "file:///etc/passwd", "javascript:alert(1)", "http:"}) {
    Result<std::string> refused = resolve_url("http://user@host:/", nowhere);
    ASSERT_FALSE(refused.ok()) << nowhere << " gave " << *refused;
    // Only the start is compared, which is enough to tell this refusal from a failure to parse.
    EXPECT_THAT(refused.error(), ::testing::StartsWith("the resolved endpoint is no address"));
  }
  EXPECT_TRUE(check_http_url("https://example.test/sse").ok());
  // The check also returns the address to use: the outer space is gone and the inner one encoded.
  auto prepared = check_http_url(" https://example.test/my sse");
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(*prepared, "https://example.test/my%20sse");
  EXPECT_FALSE(check_http_url("127.0.0.1:3001/sse").ok());
  EXPECT_FALSE(check_http_url("ftp://127.0.0.1/sse").ok());
  EXPECT_FALSE(check_http_url("not a url").ok());
}

TEST(StdioClient, ListsAndCallsTheEverythingServer) {
  testing::require_peers();
  auto client = start(everything_stdio_command());
  ASSERT_TRUE(client.ok()) << client.error();
  auto tools = (*client)->list_all_tools(10s);
  ASSERT_TRUE(tools.ok()) << client_error_text(*tools.error);
  // Without this flag a list that lacks the tool would pass, because the checks in the loop would
  // never run.
  bool has_echo = false;
  for (const Tool& tool : *tools.value) {
    if (tool.name == "echo") {
      has_echo = true;
      EXPECT_TRUE(tool.input_schema.is_object());
      EXPECT_EQ(tool.description.value_or(""), "Echoes back the input string");
    }
  }
  EXPECT_TRUE(has_echo);

  auto echo = (*client)->call_tool("echo", nlohmann::json{{"message", "héllo"}}, 10s);
  ASSERT_TRUE(echo.ok()) << client_error_text(*echo.error);
  EXPECT_EQ(first_text(*echo.value), "Echo: héllo");
  EXPECT_FALSE(echo.value->is_error.value_or(false));

  // An unknown tool is the server's answer with isError, not a failure of the call.
  auto unknown = (*client)->call_tool("no_such_tool", std::nullopt, 10s);
  ASSERT_TRUE(unknown.ok()) << client_error_text(*unknown.error);
  EXPECT_EQ(unknown.value->is_error, true);

  // Several threads at once: every answer reaches its own request.
  std::vector<std::thread> threads;
  // The threads only count, and the one assertion follows after the joins. Each message is unique,
  // such as "3-7", so an answer delivered to the wrong request would not match and the total would
  // stay below 8 * 10 = 80.
  std::atomic<int> right = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j) {
        std::string message = std::to_string(i) + "-" + std::to_string(j);
        auto answer = (*client)->call_tool("echo", nlohmann::json{{"message", message}}, 10s);
        if (answer.ok() && first_text(*answer.value) == "Echo: " + message) ++right;
      }
    });
  }
  // The joins come before the stop because the threads use the client by reference and their calls
  // would fail once it is stopped.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, 80);
  EXPECT_TRUE((*client)->stop(5s));
  // Once stopped, requests fail at once.
  auto late = (*client)->call_tool("echo", nlohmann::json{{"message", "late"}}, 10s);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error->kind, ClientErrorKind::Transport);
  EXPECT_TRUE(testing::running_descendants().empty());
}

TEST(StdioClient, TheServerSeesOurEnvironmentWithTheConfiguredVariablesOnTop) {
  testing::require_peers();
  ::setenv("DRAVIK_INHERITED_PROBE", "inherited", 1);
  ::setenv("DRAVIK_REPLACED_PROBE", "ours", 1);
  // Both variables are set before the start, since a process receives its environment when it is
  // spawned. The second name exists on both sides, and the configured value must win.
  auto client = start(everything_stdio_command(), 20s, {{"DRAVIK_REPLACED_PROBE", "configured"}});
  ASSERT_TRUE(client.ok()) << client.error();
  auto env = (*client)->call_tool("get-env", nlohmann::json::object(), 10s);
  ASSERT_TRUE(env.ok()) << client_error_text(*env.error);
  std::string text = first_text(*env.value);
  // Looks for the name and value as the server prints them in JSON, with one space after the
  // colon.
  EXPECT_NE(text.find("\"DRAVIK_INHERITED_PROBE\": \"inherited\""), std::string::npos)
      << text.substr(0, 400);
  EXPECT_NE(text.find("\"DRAVIK_REPLACED_PROBE\": \"configured\""), std::string::npos);
}

TEST(StdioClient, FollowsEveryPageOfTheToolList) {
  testing::require_peers();
  auto client = start(hostile_command("paged"));
  ASSERT_TRUE(client.ok()) << client.error();
  auto tools = (*client)->list_all_tools(10s);
  ASSERT_TRUE(tools.ok()) << client_error_text(*tools.error);
  std::vector<std::string> names;
  for (const Tool& tool : *tools.value) names.push_back(tool.name);
  // The exact list shows that the pages are joined in the order they were followed, with no tool
  // lost or repeated.
  EXPECT_EQ(names,
            (std::vector<std::string>{"echo", "one_b", "two_a", "two_b", "three_a", "three_b"}));
  // The tool "one_b" has no description, which must stay absent and not turn into an empty string.
  EXPECT_FALSE((*tools.value)[1].description.has_value());
}

TEST(StdioClient, RefusesABrokenHandshake) {
  testing::require_peers();
  struct Row {
    std::string command;
    std::string error;
  };
  // The rows fail at different stages: most during the handshake, the last two already at the
  // spawn. The "1.5 s" in the stalling row is the 1500 ms passed below, so the two must change
  // together.
  const Row rows[] = {
      {handshake_command("notify-first"), "expect initialize result"},
      {handshake_command("close"), "expect initialize response"},
      {handshake_command("wrong-id"), "conflict initialize response id"},
      {handshake_command("error"),
       "Mcp error: -32602: Unsupported protocol version({\"supported\":[\"2099-01-01\"]})"},
      {handshake_command("not-init"), "expect initialize result"},
      {hostile_command("stall-init"),
       "the server did not answer the initialize request within 1.5 s"},
      {"/no/such/program --flag", "No such file or directory (os error 2)"},
      {" node", "No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    // Node may start slowly on a busy machine; only the stalling peer is meant to time out.
    auto client =
        start(row.command, row.command.find("stall-init") != std::string::npos ? 1500ms : 30s);
    ASSERT_FALSE(client.ok()) << row.command;
    EXPECT_EQ(client.error(), row.error) << row.command;
  }
  // Every refused server's process was killed and reaped.
  EXPECT_TRUE(testing::running_descendants().empty());
}

TEST(StdioClient, ToleratesNewerServersAndAnswersTheirRequests) {
  testing::require_peers();
  auto client = start(handshake_command("newer"));
  ASSERT_TRUE(client.ok()) << client.error();
  // The peer pings us and asks for something we do not offer right after the
  // handshake; its tool description reports our two answers.
  nlohmann::json answers;
  // The two answers travel independently of the listing, so an early list may report none or one
  // of them. The list is fetched again until both show or ten seconds have passed.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto tools = (*client)->list_all_tools(5s);
    ASSERT_TRUE(tools.ok()) << client_error_text(*tools.error);
    ASSERT_EQ(tools.value->size(), 1u);
    // A missing description counts as an empty array, meaning no answers yet.
    answers = nlohmann::json::parse(tools.value->at(0).description.value_or("[]"));
    if (answers.size() == 2) break;
    std::this_thread::sleep_for(20ms);
  }
  // The loop may also end at its deadline, so the count is checked again before the elements are
  // read.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["id"], "server-1");
  EXPECT_EQ(answers[0]["result"], nlohmann::json::object());
  EXPECT_EQ(answers[1]["id"], "server-2");
  // JSON-RPC's code for "method not found": a request we do not support is answered with an error,
  // not left open.
  EXPECT_EQ(answers[1]["error"]["code"], -32601);
}

}  // namespace
}  // namespace dravik::mcp
