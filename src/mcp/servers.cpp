/*
 * Keeps the process-wide registry of connected MCP clients, and starts, stops, lists and calls
 * servers through it. start_mcp_server connects to a child process or a URL, registers the client
 * and then sets its failure handler. A stop and the failure handler both take the entry out before
 * they act, so only one of them deals with a given client. One mutex guards the entries, the time
 * limits and the handler; it is not held across a connect, stop, list or call, which may all take
 * long.
 */
#include "mcp/servers.h"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "base/thread.h"
#include "log/modules.h"
#include "mcp/sse_transport.h"
#include "mcp/stdio_transport.h"
#include "state/state.h"

namespace dravik::mcp {
namespace {

struct MCPClientEntry {
  std::string key;
  std::shared_ptr<Client> client;
};

// Lock order: taken alone; never with the application-state lock.
struct Registry {
  std::mutex mutex;
  // Nothing here forces keys to be unique: start_mcp_server appends without looking, so
  // disable_mcp_server takes out all entries with the key, not just the first.
  std::vector<MCPClientEntry> entries;
  Timeouts timeouts;
  ServerFailureHandler on_failure;
};

Registry& registry() {
  static auto* instance = new Registry();  // lives for the process: clients may end at exit
  return *instance;
}

MCPProcessorError start_failed(const std::string& key, std::string text) {
  return mcp_error::ServerStartFailed{key, Error{std::move(text)}};
}

// Both kinds end in the same Client::connect handshake, which takes over the transport. A local
// command is split first, so a malformed one fails before any process is spawned. Only the URL
// kind has its handshake errors reworded.
Result<std::shared_ptr<Client>> connect(const MCPServerConfig& config, const Timeouts& limits) {
  return std::visit(
      [&](const auto& kind) -> Result<std::shared_ptr<Client>> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, mcp_server_kind::Local>) {
          auto command = split_command(kind.command);
          if (!command) return make_error(command.error());
          auto transport = spawn_stdio_transport(*command, kind.env_vars);
          if (!transport) return make_error(transport.error());
          return Client::connect(std::move(*transport), limits.initialize, limits.ping);
        } else {
          auto transport = open_sse_transport(kind.url, limits.initialize);
          if (!transport) return make_error(transport.error());
          auto client = Client::connect(std::move(*transport), limits.initialize, limits.ping);
          if (client) return client;
          // A POST that failed keeps its HTTP text; every other handshake failure is an I/O one.
          if (client.error().starts_with("Http error: ")) return make_error(client.error());
          return make_error("IO error: " + client.error());
        }
      },
      config.kind);
}

// The registry entry of that exact client, taken out; false when a stop got it first.
bool take_out(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(registry().mutex);
  auto& entries = registry().entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    // Compares the client itself, not its key: after a quick disable and enable the same key may
    // belong to a newer client, which a late failure of the old one must not remove.
    if (it->client == client) {
      entries.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

Timeouts timeouts() {
  std::lock_guard lock(registry().mutex);
  return registry().timeouts;
}

void set_timeouts(Timeouts limits) {
  std::lock_guard lock(registry().mutex);
  registry().timeouts = limits;
}

void set_server_failure_handler(ServerFailureHandler handler) {
  std::lock_guard lock(registry().mutex);
  registry().on_failure = std::move(handler);
}

std::optional<MCPProcessorError> start_mcp_server(MCPServerConfig config) {
  mcp_processor_log().info("🚀 Starting server: {}", config.key);
  const Timeouts limits = timeouts();
  auto client = connect(config, limits);
  if (!client) return start_failed(config.key, client.error());
  // Registered before the failure handler is set: a server that died right
  // after its handshake is then taken out and reported like any other.
  {
    std::lock_guard lock(registry().mutex);
    registry().entries.push_back({config.key, *client});
  }
  // The client holds this handler, so capturing a shared_ptr in it would make the client own
  // itself and never be freed.
  std::weak_ptr<Client> weak = *client;
  (*client)->set_failure_handler([key = config.key, weak](const std::string& reason) {
    std::shared_ptr<Client> failed = weak.lock();
    // Out of the registry at once, so no listing or call waits for it again.
    if (!failed || !take_out(failed)) return;
    // Copied under the lock but called without it, since the handler updates the application
    // state, whose lock must not be taken together with this one.
    ServerFailureHandler handler;
    {
      std::lock_guard lock(registry().mutex);
      handler = registry().on_failure;
    }
    // Its process group is killed and reaped on a thread of its own: this
    // may run on the client's reader thread, which the stop waits for.
    if (Status started = launch_detached([failed] { failed->stop(timeouts().stop); }); !started) {
      mcp_processor_log().error("Cannot stop server {}: {}", key, started.error());
    }
    if (handler) handler(key, reason);
  });
  if (std::holds_alternative<mcp_server_kind::Local>(config.kind)) {
    mcp_processor_log().info("✅ Local server {} started successfully", config.key);
  }
  return std::nullopt;
}

std::optional<MCPProcessorError> enable_mcp_server(const std::string& key) {
  AppStateContext state = get_state();
  for (const MCPServerConfig& config : state.mcp_context.server_configs) {
    if (config.key == key) return start_mcp_server(config);
  }
  return mcp_error::ClientNotFound{key};
}

std::optional<MCPProcessorError> disable_mcp_server(const std::string& key) {
  mcp_processor_log().info("Disabling server: {}", key);
  std::vector<MCPClientEntry> removed;
  {
    std::lock_guard lock(registry().mutex);
    auto& entries = registry().entries;
    // Walks backwards so that an erase moves only entries already visited. With two entries i
    // takes the values 1 and 0; with none the test fails at once, before the wrapped value is
    // used.
    for (std::size_t i = entries.size(); i-- > 0;) {
      if (entries[i].key != key) continue;
      // Taken out before the stop, so that a client which reports a failure while it is being
      // stopped finds no entry in take_out and is not shown to the user as failed.
      removed.push_back(std::move(entries[i]));
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Not an error for the caller: a server that failed by itself is already out, and its tool
    // must still be able to become Disabled.
    if (removed.empty()) {
      mcp_processor_log().error("Warning: Server {} not found for disabling", key);
      return std::nullopt;
    }
  }
  // timeouts() locks the same mutex, which is not recursive, so it may be called only after the
  // block above has released it.
  const auto limit = timeouts().stop;
  for (MCPClientEntry& entry : removed) {
    if (!entry.client->stop(limit)) {
      std::string text =
          fmt::format("the server did not stop within {} s",
                      std::chrono::duration_cast<std::chrono::seconds>(limit).count());
      mcp_processor_log().error("Failed to cancel client {}: {}", key, text);
      return mcp_error::ServerDisableFailed{key, Error{text}};
    }
  }
  mcp_processor_log().info("✅ Server {} disabled successfully", key);
  return std::nullopt;
}

bool mcp_server_running(const std::string& key) {
  std::lock_guard lock(registry().mutex);
  for (const MCPClientEntry& entry : registry().entries) {
    if (entry.key == key) return true;
  }
  return false;
}

// The handles share ownership, so a client stays valid for the caller even if it is taken out and
// stopped in the meantime.
std::vector<MCPClientHandle> snapshot_mcp_clients() {
  std::lock_guard lock(registry().mutex);
  std::vector<MCPClientHandle> out;
  out.reserve(registry().entries.size());
  for (const MCPClientEntry& entry : registry().entries) out.push_back({entry.key, entry.client});
  return out;
}

std::vector<ListedTool> list_mcp_tools() {
  const std::vector<MCPClientHandle> clients = snapshot_mcp_clients();
  const auto limit = timeouts().list;
  std::vector<ListedTool> out;
  // Servers are asked one after another, so a slow one delays those after it. One that fails is
  // logged and skipped, and the tools of the others are still returned.
  for (const MCPClientHandle& handle : clients) {
    Answer<std::vector<Tool>> tools = handle.client->list_all_tools(limit);
    if (!tools.ok()) {
      mcp_processor_log().error("Failed to list tools for client {}: {}", handle.key,
                                client_error_text(*tools.error));
      continue;
    }
    for (Tool& tool : *tools.value) out.push_back({handle.key, std::move(tool)});
  }
  mcp_processor_log().info("🔧 Found {} tools across all clients", out.size());
  return out;
}

std::variant<CallToolResult, MCPProcessorError> call_mcp_tool(
    const std::string& client_name, const std::string& tool_name,
    const std::optional<nlohmann::json>& arguments) {
  // Holding its own reference lets the call run without the lock, so a long tool call blocks
  // neither other calls nor a stop of the same server.
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(registry().mutex);
    for (const MCPClientEntry& entry : registry().entries) {
      if (entry.key == client_name) {
        client = entry.client;
        break;
      }
    }
  }
  if (!client) return mcp_error::ClientNotFound{client_name};
  Answer<CallToolResult> answer = client->call_tool(tool_name, arguments, timeouts().call);
  if (!answer.ok()) {
    return mcp_error::ToolCallFailed{Error{client_error_text(*answer.error)},
                                     client_error_debug(*answer.error)};
  }
  return std::move(*answer.value);
}

void stop_all_mcp_servers() {
  std::vector<MCPClientEntry> all;
  {
    std::lock_guard lock(registry().mutex);
    // The swap empties the registry in one step: later calls find no client, and clients that fail
    // while being stopped are not reported.
    all.swap(registry().entries);
  }
  for (MCPClientEntry& entry : all) entry.client->stop(timeouts().stop);
}

}  // namespace dravik::mcp
