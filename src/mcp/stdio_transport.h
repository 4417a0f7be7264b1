#pragma once

// A local MCP server: a child process, one JSON-RPC message per line on its
// standard input and output.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "mcp/transport.h"

namespace dravik::mcp {

struct LocalCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// Splits at every space and only there: empty parts stay (two spaces give an
// empty argument, a leading space an empty program), quotes mean nothing and
// tabs do not split. Fails with "Empty command" for an empty text.
Result<LocalCommand> split_command(const std::string& command);

// The command as the log may show it: the program alone, its arguments hidden
// (they may carry tokens).
std::string masked_command(const std::string& command);

// Starts the process; fails with the process-creation error's text.
Result<std::unique_ptr<Transport>> spawn_stdio_transport(
    const LocalCommand& command, const std::map<std::string, std::string>& environment);

}  // namespace dravik::mcp
