#pragma once

#include "conversation/pipeline.h"

namespace dravik::mcp {

// Fills the pipeline's view of the MCP servers: listing the running servers'
// tools and calling one of them.
void install_mcp_tool_servers(conversation::ToolServers& servers);

}  // namespace dravik::mcp
