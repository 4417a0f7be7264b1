// 1,000 "tools/call" round trips of "echo" over standard streams against
// server-everything: our client beside the MCP SDK's own Node client
// (tests/peers/bench_client.js), in the same run. Each side starts its own
// server and only the round trips are timed; the best of three runs counts.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <chrono>
#include <memory>

#include "mcp/client.h"
#include "mcp/stdio_transport.h"

namespace {

constexpr int kCalls = 1000;
const std::string kSource = DRAVIK_SOURCE_DIR;
const std::string kServer =
    kSource + "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Milliseconds for the round trips, or a negative number on failure.
double ours() {
  using namespace dravik::mcp;
  auto transport = spawn_stdio_transport({"node", {kServer, "stdio"}}, {{"NODE_NO_WARNINGS", "1"}});
  if (!transport) return std::fprintf(stderr, "spawn: %s\n", transport.error().c_str()), -1;
  auto client = Client::connect(std::move(*transport), std::chrono::seconds(30));
  if (!client) return std::fprintf(stderr, "connect: %s\n", client.error().c_str()), -1;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    std::string message = "hello " + std::to_string(i);
    auto answer = (*client)->call_tool("echo", nlohmann::json{{"message", message}},
                                       std::chrono::seconds(10));
    if (!answer.ok() || answer.value->content.at(0).value("text", "") != "Echo: " + message) {
      std::fprintf(stderr, "call %d failed\n", i);
      return -1;
    }
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  (*client)->stop(std::chrono::seconds(5));
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double sdk() {
  std::string command = "cd '" + kSource + "/tests/peers' && node bench_client.js " +
                        std::to_string(kCalls) + " node '" + kServer + "' stdio 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return -1;
  char line[64] = {};
  if (std::fgets(line, sizeof line, pipe.get()) == nullptr) return -1;
  return std::atof(line);
}

}  // namespace

int main() {
  double best_ours = 1e300;
  double best_sdk = 1e300;
  for (int run = 0; run < 3; ++run) {
    double a = ours();
    double b = sdk();
    if (a < 0 || b <= 0) {
      std::fprintf(stderr, "a run failed (is tests/peers installed? run scripts/setup)\n");
      return 1;
    }
    best_ours = std::min(best_ours, a);
    best_sdk = std::min(best_sdk, b);
  }
  std::printf("%d tools/call round trips of echo over stdio (best of 3)\n", kCalls);
  std::printf("  ours (C++ client):      %9.1f ms  %7.1f us per call\n", best_ours,
              best_ours * 1000 / kCalls);
  std::printf("  MCP SDK's Node client:  %9.1f ms  %7.1f us per call\n", best_sdk,
              best_sdk * 1000 / kCalls);
  std::printf("  ratio ours / SDK: %.2f\n", best_ours / best_sdk);
  return 0;
}
