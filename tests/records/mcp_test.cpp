/*
 * Checks the records that describe MCP servers: their JSON forms, the defaults filled in on
 * reading, their debug text and the messages of processor errors. Most tests run rows of input
 * through a shared checker that compares either the error or the written form. Ids made on reading
 * differ from run to run, so they are tested apart, by shape and by comparing two reads. The debug
 * text has its own test because it masks values that the JSON writes in full.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/api.h"
#include "records/mcp_json.h"
#include "records/round_trip_rows.h"

namespace dravik {
namespace {

using json::from_value;
using json::to_text;
using json::to_value;
using json::value_to_text;
using testing::check_round_trips;
using testing::ReadCase;

TEST(McpRecords, ServerConfigForms) {
  // Members are checked as they are read, and absent ones are looked for afterwards:
  // {"name":"n","enabled":1} reports the wrong type of `enabled`, not the missing `key`. In the
  // array form the id, state and error have defaults. So [] reports length 1, because the id is
  // filled in and the name at index 1 is the first gap, while six elements are enough for a
  // complete config. A state is accepted as a string or as a one-key object holding null, and is
  // written as a string.
  const ReadCase cases[] = {
      {R"({"id":"i","name":"Files","key":"files","description":"d","kind":{"Local":{"command":"npx server","env_vars":{"A":"1","TOKEN":"t"}}},"enabled":true,"state":"Enabled","error":null})",
       nullptr},
      {R"({"id":"i","name":"n","key":"k","description":"d","kind":{"External":{"url":"http://127.0.0.1:9/sse"}},"enabled":false,"state":"Disabled","error":null})",
       nullptr},
      // a failure's reason stays with its Error; files from before it was kept have none
      {R"({"id":"i","name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}},"enabled":true,"state":"Error","error":"It ended right after it started."})",
       nullptr},
      // variables in any order compare equal; the writer lists them by name
      {R"({"id":"i","name":"n","key":"k","description":"d","kind":{"Local":{"env_vars":{"B":"2","A":"1"},"command":"c"}},"enabled":true})",
       nullptr,
       R"({"id":"i","name":"n","key":"k","description":"d","kind":{"Local":{"command":"c","env_vars":{"A":"1","B":"2"}}},"enabled":true,"state":"Disabled","error":null})"},
      {R"({"id":"","name":"n","key":"k","description":"d","kind":{"Local":{"command":"c","env_vars":{}}},"enabled":false,"unknown":[1]})",
       nullptr,
       R"({"id":"","name":"n","key":"k","description":"d","kind":{"Local":{"command":"c","env_vars":{}}},"enabled":false,"state":"Disabled","error":null})"},
      {R"({"id":"i","name":"n","key":"k","description":"d","kind":{"External":{"url":"u","extra":1}},"enabled":false,"state":{"Error":null}})",
       nullptr,
       R"({"id":"i","name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}},"enabled":false,"state":"Error","error":null})"},
      {R"(["i","n","k","d",{"External":{"url":"u"}},true,"Starting"])", nullptr,
       R"({"id":"i","name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}},"enabled":true,"state":"Starting","error":null})"},
      {R"(["i","n","k","d",{"External":{"url":"u"}},true])", nullptr,
       R"({"id":"i","name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}},"enabled":true,"state":"Disabled","error":null})"},
      {R"(["i","n","k","d",{"External":{"url":"u"}},true,"Stopping",null,1])",
       "invalid length 9, expected fewer elements in array"},
      {R"([])", "invalid length 1, expected struct MCPServerConfig with 8 elements"},
      {R"(["i","n","k","d"])", "invalid length 4, expected struct MCPServerConfig with 8 elements"},
      {R"({"id":null,"name":"n"})", "invalid type: null, expected a string"},
      // the first absent required member, in declaration order
      {R"({})", "missing field `name`"},
      {R"({"name":"n","description":"d"})", "missing field `key`"},
      {R"({"name":"n","key":"k","kind":{"External":{"url":"u"}},"enabled":true})",
       "missing field `description`"},
      {R"({"name":"n","key":"k","description":"d","enabled":true})", "missing field `kind`"},
      {R"({"name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}}})",
       "missing field `enabled`"},
      {R"({"name":"n","enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"n","state":"error"})",
       "unknown variant `error`, expected one of `Disabled`, `Starting`, `Enabled`, `Stopping`, "
       "`Error`"},
      {R"({"name":"n","state":{"Error":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"name":"n","state":null})", "invalid type: null, expected string or map"},
      {R"({"name":"n","kind":"Local"})", "invalid type: unit variant, expected struct variant"},
      {R"({"name":"n","kind":{"Remote":{}}})",
       "unknown variant `Remote`, expected `Local` or `External`"},
      {R"({"name":"n","kind":{"Local":{"command":"c"}}})", "missing field `env_vars`"},
      {R"({"name":"n","kind":{"Local":{"env_vars":{}}}})", "missing field `command`"},
      {R"({"name":"n","kind":{"Local":{"command":"c","env_vars":{"A":1}}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","kind":{"Local":{"command":"c","env_vars":["A"]}}})",
       "invalid type: sequence, expected a map"},
      {R"({"name":"n","kind":{"External":{}}})", "missing field `url`"},
      {R"({"name":"n","kind":{"External":{"url":"u"},"Local":{}}})",
       "invalid value: map, expected map with a single key"},
      {R"("files")", "invalid type: string \"files\", expected struct MCPServerConfig"},
  };
  check_round_trips<MCPServerConfig>(cases);
}

// Tests the shape of a version 4 UUID in lower case: 36 characters, hexadecimal digits with dashes
// at four fixed places, and fixed choices for the version and variant digits. In
// "0b6a4c1e-3f7d-4a8e-9c2b-5d1e7f3a9b04", index 14 is '4' and index 19 is '9', so it passes.
bool is_uuid_v4(const std::string& id) {
  // Must come first, because the last line reads indexes 14 and 19 without a further bounds check.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Rejects both a dash in the wrong place and another character where a dash belongs.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // The version digit is fixed, while the variant digit may be any of four values.
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

// A generated id cannot be written into a table of fixed texts, so the test checks its form and
// then builds the expected JSON around whatever id came out.
TEST(McpRecords, ConfigWithoutIdGetsAFreshOne) {
  const auto input = nlohmann::json::parse(
      R"({"name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}},"enabled":true})");
  // The same input is read twice on purpose: a default id made once and reused would pass the
  // shape check but fail the comparison of the two.
  auto first = from_value<MCPServerConfig>(input);
  auto second = from_value<MCPServerConfig>(input);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(is_uuid_v4(first->id)) << first->id;
  EXPECT_TRUE(is_uuid_v4(second->id)) << second->id;
  EXPECT_NE(first->id, second->id);
  // The default state does not follow the `enabled` flag, which is true in this input.
  EXPECT_EQ(first->state, MCPServerState::Disabled);
  // The id made on reading is written like any other.
  EXPECT_EQ(
      *to_text(*first),
      R"({"id":")" + first->id +
          R"(","name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}},"enabled":true,"state":"Disabled","error":null})");
}

TEST(McpRecords, ContextsHoldTheListInOrder) {
  // Unlike a single config, a context may be read from {} or [], because its one member defaults
  // to an empty list. The row with ids "b" and "a" shows that the list keeps its input order and
  // is not sorted by id.
  const ReadCase cases[] = {
      {R"({})", nullptr, R"({"server_configs":[]})"},
      {R"({"server_configs":[]})", nullptr},
      {R"([])", nullptr, R"({"server_configs":[]})"},
      {R"([[]])", nullptr, R"({"server_configs":[]})"},
      {R"({"server_configs":[["b","n","k","d",{"External":{"url":"u"}},true,"Enabled"],["a","n","k","d",{"External":{"url":"u"}},false,"Error"]]})",
       nullptr,
       R"({"server_configs":[{"id":"b","name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}},"enabled":true,"state":"Enabled","error":null},{"id":"a","name":"n","key":"k","description":"d","kind":{"External":{"url":"u"}},"enabled":false,"state":"Error","error":null}]})"},
      {R"([[],[]])", "invalid length 2, expected fewer elements in array"},
      {R"({"server_configs":null})", "invalid type: null, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct MCPContextDump"},
  };
  check_round_trips<MCPContextDump>(cases);
  // Seven values are given for eight members, so `error` keeps its default and is written as null.
  const MCPServerConfig local{"i",
                              "n",
                              "k",
                              "d",
                              mcp_server_kind::Local{"c", {{"A", "1"}}},
                              true,
                              MCPServerState::Stopping};
  EXPECT_EQ(
      *to_text(MCPContext{{local}}),
      R"({"server_configs":[{"id":"i","name":"n","key":"k","description":"d","kind":{"Local":{"command":"c","env_vars":{"A":"1"}}},"enabled":true,"state":"Stopping","error":null}]})");
  // The value form of the same config, with keys sorted: "description" comes first and "id" moves
  // to the middle.
  EXPECT_EQ(
      value_to_text(*to_value(local)),
      R"({"description":"d","enabled":true,"error":null,"id":"i","key":"k","kind":{"Local":{"command":"c","env_vars":{"A":"1"}}},"name":"n","state":"Stopping"})");
}

TEST(McpRecords, DebugTextHidesVariableValuesAndUrlCredentials) {
  // One variable has a value and the other is empty. Both must show as ***, so the debug text does
  // not even tell whether a variable was set to something. The names stay readable.
  const MCPServerConfig local{"i",
                              "Files",
                              "files",
                              "d",
                              mcp_server_kind::Local{"npx s", {{"API_KEY", "sk-1"}, {"B", ""}}},
                              true,
                              MCPServerState::Enabled};
  EXPECT_EQ(json::debug_text(local),
            "MCPServerConfig { id: \"i\", name: \"Files\", key: \"files\", description: \"d\", "
            "kind: Local { command: \"npx s\", env_vars: {\"API_KEY\": \"***\", \"B\": \"***\"} }, "
            "enabled: true, state: Enabled, error: None }");
  // The user and password before the host are replaced, while host, port, path and query are kept.
  // The '@' in the query must not be taken for the end of the credentials, or the host would be
  // lost with them.
  const MCPServerConfig external{"i",
                                 "n",
                                 "k",
                                 "d",
                                 mcp_server_kind::External{"https://me:pw@host:8/sse?x=a@b"},
                                 false,
                                 MCPServerState::Disabled};
  EXPECT_EQ(json::debug_text(external),
            "MCPServerConfig { id: \"i\", name: \"n\", key: \"k\", description: \"d\", "
            "kind: External { url: \"https://***@host:8/sse?x=a@b\" }, enabled: false, "
            "state: Disabled, error: None }");
  // With no variables there is nothing to mask, and the map shows as an empty pair of braces.
  EXPECT_EQ(json::debug_text(MCPServerKind{mcp_server_kind::Local{"c", {}}}),
            "Local { command: \"c\", env_vars: {} }");
}

TEST(McpRecords, ProcessorErrorTexts) {
  // An error with its two renderings: a sentence for messages, and a debug form that names the
  // variant.
  struct Row {
    MCPProcessorError error;
    const char* text;
    const char* debug;
  };
  // The sentence ends with the text of the underlying error, unquoted. In the debug form, a
  // variant with a single value puts it in parentheses, while one with a name and a source lists
  // them in braces, with every string quoted.
  const Row rows[] = {
      {mcp_error::ClientNotFound{"files"}, "Client not found: files", "ClientNotFound(\"files\")"},
      {mcp_error::ServerStartFailed{"Files", Error{"spawn failed"}},
       "Failed to start server Files: spawn failed",
       "ServerStartFailed { name: \"Files\", source: \"spawn failed\" }"},
      {mcp_error::ServerDisableFailed{"files", Error{"no such client"}},
       "Failed to disable server files: no such client",
       "ServerDisableFailed { name: \"files\", source: \"no such client\" }"},
      {mcp_error::ToolCallFailed{Error{"timed out"}}, "Tool call failed: timed out",
       "ToolCallFailed(\"timed out\")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(mcp_error_text(row.error), row.text);
    EXPECT_EQ(mcp_error_debug_text(row.error), row.debug);
  }
}

}  // namespace
}  // namespace dravik
