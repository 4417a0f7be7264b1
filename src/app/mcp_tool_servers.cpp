/*
 * Connects the conversation pipeline to the running MCP servers through two functions, one that
 * lists tools and one that calls them. The listing leaves out a tool whose combined name the model
 * could not use as a function name. A call turns the argument text into JSON, passes it to the
 * server and turns the answer back into text.
 */
#include "app/mcp_tool_servers.h"

#include "json/text_writer.h"
#include "log/modules.h"
#include "mcp/servers.h"

namespace dravik::mcp {
namespace {

// The model's function names must match ^[a-zA-Z0-9_-]{1,64}$; keys are
// checked when they are saved, tool names only come with the listing.
bool usable_function_name(const std::string& key, const std::string& tool) {
  // The key, two dashes and the tool share the 64 characters: a key of 40 leaves 22 for the tool.
  // An empty tool name needs its own test, since "files--" would pass the character check.
  std::string name = key + "--" + tool;
  if (name.size() > 64 || tool.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

std::vector<conversation::McpTool> list_tools() {
  std::vector<conversation::McpTool> out;
  for (ListedTool& listed : list_mcp_tools()) {
    if (!usable_function_name(listed.client_name, listed.tool.name)) {
      mcp_processor_log().error(
          "Tool {} of server {} is not offered: its name cannot be a function name",
          listed.tool.name, listed.client_name);
      continue;
    }
    out.push_back({std::move(listed.client_name), std::move(listed.tool.name),
                   std::move(listed.tool.description),
                   json::value_to_text(listed.tool.input_schema)});
  }
  return out;
}

Result<conversation::McpToolResult> call_tool(const std::string& client_name,
                                              const std::string& tool_name,
                                              const std::optional<std::string>& arguments) {
  std::optional<nlohmann::json> parsed;
  if (arguments) {
    // With exceptions off, broken text comes back as a discarded value instead of a throw. The
    // text null passes and counts as no arguments; a list or a number is refused.
    nlohmann::json value = nlohmann::json::parse(*arguments, nullptr, false);
    if (value.is_discarded() || !(value.is_object() || value.is_null())) {
      return make_error("the tool's arguments are not a JSON object");
    }
    if (value.is_object()) parsed = std::move(value);
  }
  auto outcome = call_mcp_tool(client_name, tool_name, parsed);
  if (auto* error = std::get_if<MCPProcessorError>(&outcome))
    return make_error(mcp_error_debug_text(*error));
  auto& result = std::get<CallToolResult>(outcome);
  // A failure the tool itself reports is still a result here, marked by is_error; only an
  // MCPProcessorError becomes an error.
  return conversation::McpToolResult{json::value_to_text(result.content), result.is_error};
}

}  // namespace

void install_mcp_tool_servers(conversation::ToolServers& servers) {
  servers.list_tools = list_tools;
  servers.call_tool = call_tool;
}

}  // namespace dravik::mcp
