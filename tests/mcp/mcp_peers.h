#pragma once

// The MCP servers the tests run: pinned npm packages in tests/peers and our
// own fixtures beside them. Paths are relative to the source folder, where
// the tests run.

#include <string>
#include <vector>

namespace dravik::testing {

// "node tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js stdio"
std::string everything_stdio_command();
// The SDK-based fixture of tests/peers/fixtures/hostile.js in that mode.
std::string hostile_command(const std::string& mode);
// The hand-written handshake peer of tests/peers/fixtures/handshake.js.
std::string handshake_command(const std::string& mode);
std::string everything_entry();

// Fails the calling test (with the package to install) when node or the
// pinned peers are missing.
void require_peers();

// Waits until something accepts connections on 127.0.0.1:port.
bool wait_for_port(int port, int seconds);

// Whether a process with that pid is still running (a zombie counts as gone).
bool process_alive(int pid);
// The pids of the running descendants of this test process.
std::vector<int> running_descendants();

}  // namespace dravik::testing
