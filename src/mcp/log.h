#pragma once

#include "log/logger.h"

namespace dravik::mcp {

// The MCP processor's records: dravik_lib::state_machine::new_mcp_processor.
spdlog::logger& processor_log();
// The MCP client's and its transports' own records.
spdlog::logger& client_log();

}  // namespace dravik::mcp
