/*
 * Builds the command lines that start the node-based MCP test servers, and gives tests the means
 * to check on the processes behind them. The path from everything_entry serves both the command
 * and the check that the package is installed. Port and process state are read from the system at
 * each call, so nothing is shared between calls.
 */
#include "mcp/mcp_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process_tree.h"

namespace dravik::testing {
namespace {
const std::string kPeers = "tests/peers";
}

std::string everything_entry() {
  return kPeers + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

std::string everything_stdio_command() { return "node " + everything_entry() + " stdio"; }
std::string hostile_command(const std::string& mode) {
  return "node " + kPeers + "/fixtures/hostile.js " + mode;
}
std::string handshake_command(const std::string& mode) {
  return "node " + kPeers + "/fixtures/handshake.js " + mode;
}

void require_peers() {
  // An ASSERT here returns from this helper alone. Called from a fixture's SetUp, its fatal
  // failure still makes gtest skip the test body.
  ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0)
      << "node is missing: install the Debian package nodejs (scripts/setup does)";
  ASSERT_TRUE(std::filesystem::exists(everything_entry()))
      << "the MCP test peers are missing: run scripts/setup (npm ci in tests/peers)";
}

bool wait_for_port(int port, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt takes a new socket, since one whose connect failed is not reliably reusable.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or brackets, so the search
  // is for the last one. In "42 (a) b) S 1" that is index 8, and the state letter S is at 10. A
  // pid without a stat file gives empty text and counts as gone.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

std::vector<int> running_descendants() {
  std::vector<int> out;
  auto snapshot = platform::snapshot_processes();
  if (!snapshot.ok()) return out;
  for (const auto& entry : platform::descendants_of(*snapshot, ::getpid())) {
    // A zombie has already exited and only waits to be reaped, so it does not count as running.
    if (!entry.zombie) out.push_back(entry.pid);
  }
  return out;
}

}  // namespace dravik::testing
