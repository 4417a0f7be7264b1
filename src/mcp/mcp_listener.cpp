/*
 * Turns the tool events into changes of the stored server configurations and into server starts
 * and stops. A request is checked against a snapshot of the state; then the run state becomes
 * Starting or Stopping and a detached worker does the slow part, recording Enabled, Disabled or
 * Error when it ends. Starting and Stopping act as a claim: delete, switch and update requests are
 * refused while one is set. Workers look a configuration up again, by key or id, in each
 * update_state call, because it may have changed or gone since the last one.
 */
#include "mcp/mcp_listener.h"

#include <fmt/format.h>

#include <thread>

#include "base/thread.h"
#include "log/modules.h"
#include "mcp/servers.h"
#include "mcp/stdio_transport.h"
#include "platform/process_tree.h"
#include "records/mcp_json.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik::mcp {
namespace {

using Configs = std::vector<MCPServerConfig>;

// The result points into the vector, so it holds only until an element is added or removed. Called
// on a get_state() snapshot it serves for reading; a change that others must see is made on a
// pointer looked up again inside update_state.
MCPServerConfig* find_by_key(Configs& configs, const std::string& key) {
  for (MCPServerConfig& config : configs) {
    if (config.key == key) return &config;
  }
  return nullptr;
}

MCPServerConfig* find_by_id(Configs& configs, const std::string& id) {
  for (MCPServerConfig& config : configs) {
    if (config.id == id) return &config;
  }
  return nullptr;
}

// A server's run state. The reason of a failure goes with Error alone.
void set_run_state(MCPServerConfig& config, MCPServerState state) {
  config.state = state;
  config.error.reset();
}
// Leaves `enabled` as it was, and that flag decides what the user can do next. With the flag off,
// the tool can be enabled again directly; with it on, enable_tool takes the tool for enabled
// already, so it has to be disabled first.
void set_failed(MCPServerConfig& config, std::string reason) {
  config.state = MCPServerState::Error;
  config.error = std::move(reason);
}

void remove_tool_config(Configs& configs, const std::string& id) {
  std::erase_if(configs, [&](const MCPServerConfig& config) { return config.id == id; });
}

void add_error(AppStateContext& state, std::string message) {
  state.errors.push_back(new_app_error(std::move(message)));
}

std::string result_debug(const std::optional<MCPProcessorError>& error) {
  return error ? "Err(" + mcp_error_debug_text(*error) + ")" : "Ok(())";
}

// A worker that cannot start leaves the operation undone: the listener reports it.
template <class F>
Status start_worker(F work) {
  Status started = launch_detached(std::move(work));
  if (!started) return make_error("Cannot start the tool's thread: " + started.error());
  return Ok{};
}

// The exit kills every child of ours, servers among them, and so ends the
// starts still waiting: none of that is a failure of the server.
bool ended_by_exit(const std::string& key, const std::string& what) {
  if (!platform::killing_own_tree()) return false;
  mcp_processor_log().info("Server {} ended with the application: {}", key, what);
  return true;
}

// After a start reported success: a server that failed meanwhile was taken
// out of the registry, and its report may have come before the success was
// recorded. It does not stay Enabled.
void confirm_running(const std::string& key) {
  // Asked before update_state, not inside it, because the registry's lock must not be taken
  // together with the application-state lock. A failing client leaves the registry before its
  // failure is reported, so a missing entry here is proof enough that the server has ended.
  if (mcp_server_running(key)) return;
  update_state([&](AppStateContext& state) {
    MCPServerConfig* config = find_by_key(state.mcp_context.server_configs, key);
    // An Error written by mark_server_failed in the meantime carries the real reason and is kept;
    // only a leftover Enabled is replaced.
    if (config == nullptr || config->state != MCPServerState::Enabled) return;
    set_failed(*config, "It ended right after it started.");
    mcp_processor_log().info("Tool {} state set to Error: it ended right after its start", key);
  });
}

// ---- worker threads ----

void delete_tool_config(const std::string& key, const std::string& id) {
  update_state([&](AppStateContext& state) {
    remove_tool_config(state.mcp_context.server_configs, id);
    mcp_processor_log().info("Tool {} deleted from configuration", key);
  });
}

// Body of the worker that enable_tool starts after setting Starting. The `enabled` flag is written
// on success alone, so a failed start of a tool that was off leaves it off and it can be enabled
// again. enable_mcp_server reads the configuration from the state itself, so only the key is
// passed.
void enable_tool_thread(std::string key) {
  mcp_processor_log().info("Started thread for enable operation: {}", key);
  auto error = enable_mcp_server(key);
  mcp_processor_log().info("Enable server result: {}", result_debug(error));
  if (!error) {
    mcp_processor_log().info("Result OK - updating app state");
    update_state([&](AppStateContext& state) {
      if (MCPServerConfig* config = find_by_key(state.mcp_context.server_configs, key)) {
        config->enabled = true;
        set_run_state(*config, MCPServerState::Enabled);
        mcp_processor_log().info("Tool {} enabled successfully", key);
      }
    });
    confirm_running(key);
    return;
  }
  const std::string text = mcp_error_text(*error);
  // The run state then stays Starting. If it is saved like that, settle_saved_server_states makes
  // it Disabled at the next launch.
  if (ended_by_exit(key, text)) return;
  mcp_processor_log().error("Failed to enable tool {}: {}", key, text);
  update_state([&](AppStateContext& state) {
    if (MCPServerConfig* config = find_by_key(state.mcp_context.server_configs, key)) {
      set_failed(*config, text);
    }
    add_error(state, fmt::format("Failed to enable tool '{}': {}", key, text));
  });
}

// Body of the worker that disable_tool starts after setting Stopping. On failure `enabled` stays
// true, so the tool shows Error with the reason and disable_tool still accepts another request for
// it. A server that had already dropped out of the registry counts as stopped, which is how a tool
// in Error gets back to Disabled.
void disable_tool_thread(std::string key) {
  mcp_processor_log().info("Started thread for disable operation: {}", key);
  auto error = disable_mcp_server(key);
  mcp_processor_log().info("Disable server result: {}", result_debug(error));
  if (!error) {
    mcp_processor_log().info("Result OK - updating app state");
    update_state([&](AppStateContext& state) {
      if (MCPServerConfig* config = find_by_key(state.mcp_context.server_configs, key)) {
        config->enabled = false;
        set_run_state(*config, MCPServerState::Disabled);
        mcp_processor_log().info("Tool {} disabled successfully", key);
      }
    });
    return;
  }
  const std::string text = mcp_error_text(*error);
  mcp_processor_log().error("Failed to disable tool {}: {}", key, text);
  update_state([&](AppStateContext& state) {
    if (MCPServerConfig* config = find_by_key(state.mcp_context.server_configs, key)) {
      set_failed(*config, text);
    }
    add_error(state, fmt::format("Failed to disable tool '{}': {}", key, text));
  });
}

// The configuration is removed whether or not the stop succeeded, so a server that will not end
// cannot block its own deletion. The stop comes first, while the key still belongs to this
// configuration. With the entry gone there is no run state left to carry a failure, so it goes to
// the error list.
void delete_tool_thread(std::string key, std::string id) {
  mcp_processor_log().info("Started thread to disable and delete tool: {}", key);
  auto error = disable_mcp_server(key);
  mcp_processor_log().info("Disable result before deletion: {}", result_debug(error));
  delete_tool_config(key, id);
  if (error) {
    const std::string text = mcp_error_text(*error);
    mcp_processor_log().error("Warning: Failed to cleanly disable tool before deletion: {}", text);
    update_state([&](AppStateContext& state) {
      add_error(state,
                fmt::format("Warning: Tool '{}' deleted but may not have shut down cleanly: {}",
                            key, text));
    });
  }
}

void update_tool_thread(MCPServerConfig next) {
  mcp_processor_log().info("Started thread to disable, update, and re-enable tool: {}", next.key);
  // The update may rename the tool, and the running client is registered under the old key. If
  // "files" becomes "docs", the stored entry, found by its unchanged id, yields "files" for the
  // stop, and "docs" is used for the restart.
  std::string old_key = next.key;
  {
    AppStateContext state = get_state();
    if (MCPServerConfig* stored = find_by_id(state.mcp_context.server_configs, next.id))
      old_key = stored->key;
  }
  auto stop_error = disable_mcp_server(old_key);
  mcp_processor_log().info("Disable result before update: {}", result_debug(stop_error));
  // The new configuration has to be stored before the restart, because enable_mcp_server looks
  // next.key up in the state. Copying `next` also brings in the run state of the request, which
  // the lines below overwrite with the real one.
  update_state([&](AppStateContext& state) {
    if (MCPServerConfig* stored = find_by_id(state.mcp_context.server_configs, next.id)) {
      *stored = next;
      // A failed stop does not prevent the restart. If the tool is to be enabled, the Error set
      // here gives way to the outcome of the restart; if not, it stays. The warning at the end of
      // the function is added in both cases.
      if (stop_error) {
        set_failed(*stored, mcp_error_text(*stop_error));
      } else {
        set_run_state(*stored, next.enabled ? MCPServerState::Starting : MCPServerState::Disabled);
      }
      mcp_processor_log().info("Tool {} configuration updated", next.key);
    }
  });
  if (next.enabled) {
    mcp_processor_log().info("Re-enabling updated tool: {}", next.key);
    auto restart_error = enable_mcp_server(next.key);
    mcp_processor_log().info("Enable result after update: {}", result_debug(restart_error));
    if (restart_error && ended_by_exit(next.key, mcp_error_text(*restart_error))) return;
    update_state([&](AppStateContext& state) {
      if (MCPServerConfig* stored = find_by_id(state.mcp_context.server_configs, next.id)) {
        if (!restart_error) {
          set_run_state(*stored, MCPServerState::Enabled);
        } else {
          set_failed(*stored, mcp_error_text(*restart_error));
          mcp_processor_log().error("Failed to re-enable tool after update: {}",
                                    mcp_error_text(*restart_error));
        }
      }
      if (restart_error) {
        add_error(state, fmt::format("Tool '{}' updated but failed to restart: {}", next.key,
                                     mcp_error_text(*restart_error)));
      }
    });
    // The same race as after a plain enable: the server may have failed between its start and the
    // moment Enabled was recorded.
    if (!restart_error) confirm_running(next.key);
  }
  if (stop_error) {
    const std::string text = mcp_error_text(*stop_error);
    mcp_processor_log().error("Warning: Failed to cleanly disable tool before update: {}", text);
    update_state([&](AppStateContext& state) {
      add_error(state,
                fmt::format("Warning: Tool '{}' updated but may not have shut down cleanly: {}",
                            next.key, text));
    });
  }
}

}  // namespace

namespace {

// One configuration of the start-up pass, found again by key in the live
// state: one deleted or switched off since the pass began is not started, and
// the configuration started is the one stored now.
void start_enabled_tool(const std::string& key) {
  // Filled only when the claim below succeeds, and holding a copy, so that the start can run after
  // update_state has returned and does not hold up other users of the state.
  std::optional<MCPServerConfig> live;
  update_state([&](AppStateContext& state) {
    MCPServerConfig* stored = find_by_key(state.mcp_context.server_configs, key);
    // Starting or Stopping means that a worker of the listener already has this server; a second
    // start would register two clients under one key. The test and the change to Starting happen
    // in one update_state call, so nothing can slip in between them.
    if (stored == nullptr || !stored->enabled || stored->state == MCPServerState::Starting ||
        stored->state == MCPServerState::Stopping) {
      return;
    }
    set_run_state(*stored, MCPServerState::Starting);
    mcp_processor_log().info("Tool {} state set to Starting", key);
    live = *stored;
  });
  if (!live) {
    mcp_processor_log().info(
        "Tool {} was deleted, switched off or taken over meanwhile; not started", key);
    return;
  }
  auto error = start_mcp_server(*live);
  if (!error) {
    bool kept = false;
    update_state([&](AppStateContext& state) {
      if (MCPServerConfig* stored = find_by_key(state.mcp_context.server_configs, key)) {
        kept = true;
        set_run_state(*stored, MCPServerState::Enabled);
        mcp_processor_log().info("Tool {} state set to Enabled", key);
      }
    });
    // Its configuration went while it started: nothing may keep offering its tools.
    if (!kept) {
      // The result is dropped, since no configuration is left whose run state could show it.
      disable_mcp_server(key);
      return;
    }
    confirm_running(key);
    return;
  }
  const std::string text = mcp_error_text(*error);
  if (ended_by_exit(key, text)) return;
  mcp_processor_log().error("Failed to start server {}: {}", key, text);
  update_state([&](AppStateContext& state) {
    if (MCPServerConfig* stored = find_by_key(state.mcp_context.server_configs, key)) {
      set_failed(*stored, text);
    }
    add_error(state, fmt::format("Failed to start server '{}': {}", key, text));
  });
}

}  // namespace

// Collects keys only, because start_enabled_tool reads each configuration afresh when its turn
// comes. With no enabled tool it returns at once.
void start_enabled_tools() {
  std::vector<std::string> keys;
  for (const MCPServerConfig& config : get_state().mcp_context.server_configs) {
    if (config.enabled) keys.push_back(config.key);
  }
  // Side by side: a server that is slow to start holds up no other.
  std::vector<std::thread> starts;
  starts.reserve(keys.size());
  for (const std::string& key : keys) {
    Result<std::thread> start = launch_thread(start_enabled_tool, key);
    if (start.ok()) {
      starts.push_back(std::move(*start));
      continue;
    }
    // Without a thread of its own it starts here, after the ones before it.
    mcp_processor_log().warn("Tool {} starts in turn: {}", key, start.error());
    start_enabled_tool(key);
  }
  // A std::thread destroyed while still joinable ends the whole process, so each one is joined
  // before the vector goes.
  for (std::thread& start : starts) start.join();
}

namespace {

// A running server whose connection failed by itself: the user sees it in
// Error, with the reason, and can disable and enable it again.
void mark_server_failed(const std::string& key, const std::string& reason) {
  if (ended_by_exit(key, reason)) return;
  mcp_processor_log().error("Server {} stopped working: {}", key, reason);
  update_state([&](AppStateContext& state) {
    // Called through the failure handler that start_tool_servers installs, on whatever thread the
    // client reports from. A configuration deleted in the meantime has nothing to mark. One that
    // is still Starting is marked too; if its worker then writes Enabled over the Error,
    // confirm_running puts it right.
    MCPServerConfig* config = find_by_key(state.mcp_context.server_configs, key);
    // A stop under way is the user's own doing.
    if (config == nullptr || config->state == MCPServerState::Stopping) return;
    set_failed(*config, reason);
    add_error(state, fmt::format("Tool '{}' stopped working: {}", key, reason));
  });
}

// ---- listener ----

void reject_duplicate_tool_key(const MCPServerConfig& request) {
  update_state([&](AppStateContext& state) {
    add_error(state, fmt::format("Tool key '{}' already exists. Please choose a unique key.",
                                 request.key));
  });
}

// A start or a stop under way finishes before anything else is done to the
// server, so that no client is left running without its configuration.
bool refuse_while_settling(const MCPServerConfig& config) {
  // Judges the caller's snapshot, so callers pass an entry they have just read. A refusal is shown
  // in the error list, and the callers then return Ok, since the request has been dealt with.
  if (config.state != MCPServerState::Starting && config.state != MCPServerState::Stopping)
    return false;
  const char* doing = config.state == MCPServerState::Starting ? "starting" : "stopping";
  mcp_processor_log().info("Tool {} is {}; request refused", config.key, doing);
  update_state([&](AppStateContext& state) {
    add_error(state,
              fmt::format("Tool '{}' is {}. Please wait until it has finished, then try again.",
                          config.key, doing));
  });
  return true;
}

// Returns true when the request was refused, with the reason from check_tool_key already in the
// error list. It runs before anything is stored, so a bad key never replaces a good one.
bool reject_bad_key(const MCPServerConfig& request) {
  Status usable = check_tool_key(request.key);
  if (usable.ok()) return false;
  update_state([&](AppStateContext& state) { add_error(state, usable.error()); });
  return true;
}

// skip_enabled_test is for add_tool and update_tool. They have just stored a configuration whose
// `enabled` flag is already true although no server runs yet, so the usual test would end the call
// without a start. switch_tool passes false.
Status enable_tool(const std::string& key, bool skip_enabled_test) {
  AppStateContext state = get_state();
  MCPServerConfig* config = find_by_key(state.mcp_context.server_configs, key);
  if (config == nullptr) return make_error("Tool not found: " + key);
  // The flag decides here, not the run state: a tool in Error whose flag is on is left as it is
  // until it has been disabled.
  if (!skip_enabled_test && config->enabled) {
    mcp_processor_log().info("Tool {} is already enabled", key);
    return Ok{};
  }
  mcp_processor_log().info("Running enable operation for tool: {}", key);
  // Starting is set before the worker exists. Set afterwards, it could overwrite the Enabled or
  // Error of a worker that finished quickly, and the tool would look unsettled for good.
  update_state([&](AppStateContext& live) {
    if (MCPServerConfig* stored = find_by_key(live.mcp_context.server_configs, key)) {
      set_run_state(*stored, MCPServerState::Starting);
      mcp_processor_log().info("Tool {} state set to Starting", key);
    }
  });
  return start_worker([key] { enable_tool_thread(key); });
}

Status disable_tool(const std::string& key) {
  AppStateContext state = get_state();
  MCPServerConfig* config = find_by_key(state.mcp_context.server_configs, key);
  if (config == nullptr) return make_error("Tool not found: " + key);
  // A tool that failed while enabled still has the flag on, so it passes this test and the worker
  // can bring it back to Disabled.
  if (!config->enabled) {
    mcp_processor_log().info("Tool {} is already disabled", key);
    return Ok{};
  }
  mcp_processor_log().info("Running disable operation for tool: {}", key);
  update_state([&](AppStateContext& live) {
    if (MCPServerConfig* stored = find_by_key(live.mcp_context.server_configs, key)) {
      set_run_state(*stored, MCPServerState::Stopping);
      mcp_processor_log().info("Tool {} state set to Stopping", key);
    }
  });
  return start_worker([key] { disable_tool_thread(key); });
}

// A duplicate or unusable key goes to the user's error list and the call still returns Ok. An
// error Status is left for what the listener itself could not do, such as launching the worker
// thread.
Status add_tool(const MCPServerConfig& request) {
  mcp_processor_log().info("Adding tool: {}", masked_config_text(request));
  AppStateContext state = get_state();
  if (find_by_key(state.mcp_context.server_configs, request.key) != nullptr) {
    reject_duplicate_tool_key(request);
    return Ok{};
  }
  if (reject_bad_key(request)) return Ok{};
  update_state([&](AppStateContext& live) {
    MCPServerConfig added = request;
    // The run state sent with the request is not taken over: nothing runs for a new tool yet, so
    // it begins as Disabled even if its flag is on. enable_tool then moves it to Starting.
    set_run_state(added, MCPServerState::Disabled);
    live.mcp_context.server_configs.push_back(std::move(added));
  });
  if (request.enabled) {
    mcp_processor_log().info("Enabling new tool: {}", request.key);
    return enable_tool(request.key, true);
  }
  return Ok{};
}

Status delete_tool(const std::string& id) {
  mcp_processor_log().info("Deleting tool: {}", id);
  AppStateContext state = get_state();
  MCPServerConfig* config = find_by_id(state.mcp_context.server_configs, id);
  if (config == nullptr) {
    mcp_processor_log().info("Tool with id {} not found in configuration", id);
    return Ok{};
  }
  if (refuse_while_settling(*config)) return Ok{};
  const std::string key = config->key;
  // With the flag off no stop is needed: a start that fails registers no client, and a successful
  // disable has already removed it. With the flag on, the tool may be running, so the deletion
  // goes through a worker and the entry stays visible as Stopping until that is done.
  if (config->enabled) {
    mcp_processor_log().info("Tool {} is running, disabling before deletion", key);
    update_state([&](AppStateContext& live) {
      if (MCPServerConfig* stored = find_by_id(live.mcp_context.server_configs, id)) {
        set_run_state(*stored, MCPServerState::Stopping);
        mcp_processor_log().info("Tool {} state set to Stopping for deletion", key);
      }
    });
    return start_worker([key, id] { delete_tool_thread(key, id); });
  }
  mcp_processor_log().info("Tool {} is not running, deleting directly", key);
  delete_tool_config(key, id);
  return Ok{};
}

// The events name a tool by id, while the workers and the registry go by key, so the key is read
// from the stored entry here. An unknown id is only logged, as the tool may have been deleted
// since the page was drawn.
Status switch_tool(const std::string& id, bool enable) {
  AppStateContext state = get_state();
  MCPServerConfig* config = find_by_id(state.mcp_context.server_configs, id);
  if (config == nullptr) {
    mcp_processor_log().info("Tool with id {} not found", id);
    return Ok{};
  }
  if (refuse_while_settling(*config)) return Ok{};
  mcp_processor_log().info("Current is_enabled: {}", config->enabled ? "true" : "false");
  mcp_processor_log().info("{} tool: {}", enable ? "Enabling" : "Disabling", config->key);
  return enable ? enable_tool(config->key, false) : disable_tool(config->key);
}

Status update_tool(const MCPServerConfig& next) {
  mcp_processor_log().info("Updating tool: {}", masked_config_text(next));
  {
    AppStateContext state = get_state();
    for (const MCPServerConfig& config : state.mcp_context.server_configs) {
      // Comparing ids lets a tool keep its own key: saving id 1 as "files" again passes, while
      // giving id 2 the key "files" is refused as long as id 1 holds it.
      if (config.key == next.key && config.id != next.id) {
        reject_duplicate_tool_key(next);
        return Ok{};
      }
    }
  }
  if (reject_bad_key(next)) return Ok{};
  AppStateContext state = get_state();
  MCPServerConfig* stored = find_by_id(state.mcp_context.server_configs, next.id);
  if (stored != nullptr && refuse_while_settling(*stored)) return Ok{};
  // A tool that is on must be stopped under its old settings before the new ones are stored, so
  // both steps are left to update_tool_thread. Until it gets there the old configuration stays in
  // place, marked Stopping.
  if (stored != nullptr && stored->enabled) {
    mcp_processor_log().info("Tool {} is running, disabling before update", next.key);
    const std::string old_key = stored->key;
    update_state([&](AppStateContext& live) {
      if (MCPServerConfig* config = find_by_id(live.mcp_context.server_configs, next.id)) {
        set_run_state(*config, MCPServerState::Stopping);
        mcp_processor_log().info("Tool {} state set to Stopping for update", old_key);
      }
    });
    return start_worker([next] { update_tool_thread(next); });
  }
  if (stored != nullptr) {
    mcp_processor_log().info("Tool {} is not running, updating directly", next.key);
    update_state([&](AppStateContext& live) {
      if (MCPServerConfig* config = find_by_id(live.mcp_context.server_configs, next.id)) {
        // The request's own run state and error are only what its sender last saw, so the stored
        // ones are put back after the copy. A tool in Error thus keeps its reason through an edit,
        // until enable_tool clears it by setting Starting.
        MCPServerConfig kept = *config;
        *config = next;
        config->state = kept.state;
        config->error = kept.error;
        mcp_processor_log().info("Tool {} configuration updated", next.key);
      }
    });
    if (next.enabled) {
      mcp_processor_log().info("Enabling updated tool: {}", next.key);
      return enable_tool(next.key, true);
    }
    return Ok{};
  }
  mcp_processor_log().info("Tool {} not found in configuration, adding as new tool", next.key);
  // An update for an id that is no longer stored becomes an addition, so the user's edit is not
  // lost. The key was already checked for duplicates and form above, just as in add_tool.
  update_state([&](AppStateContext& live) {
    MCPServerConfig added = next;
    set_run_state(added, MCPServerState::Disabled);
    live.mcp_context.server_configs.push_back(std::move(added));
    mcp_processor_log().info("Tool {} added to configuration", next.key);
  });
  if (next.enabled) {
    mcp_processor_log().info("Enabling new tool: {}", next.key);
    return enable_tool(next.key, true);
  }
  return Ok{};
}

}  // namespace

// The longest key has 61 characters, and 61 + 2 + 1 = 64. A trailing '-' is ruled out because it
// would shift the split: key "a-" with tool "b" gives "a---b", which splits into "a" and "-b". A
// leading '-' does no harm, since "-a--b" still splits after "-a".
Status check_tool_key(const std::string& key) {
  // Room is left for "--" and a tool name of at least one character.
  constexpr std::size_t kLongest = 64 - 3;
  // `allowed` also guards the key.back() call below, which is undefined on an empty string.
  bool allowed = !key.empty() && key.size() <= kLongest;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-')) {
      allowed = false;
    }
  }
  // The model's function name is split back at the first "--".
  if (allowed && key.find("--") == std::string::npos && key.back() != '-') return Ok{};
  return make_error(
      fmt::format("Tool key '{}' cannot be used. A key holds 1 to {} letters, digits, '_' or '-', "
                  "without \"--\" and not ending in '-'.",
                  key, kLongest));
}

std::string masked_config_text(const MCPServerConfig& config) {
  // Masking is done on a copy, because the stored command must stay complete for the next start.
  MCPServerConfig shown = config;
  if (auto* local = std::get_if<mcp_server_kind::Local>(&shown.kind)) {
    local->command = masked_command(local->command);
  }
  return json::debug_text(shown);
}

// Add and update events carry a whole configuration, the other three only an id. The work done
// here is limited to checks and short state updates, with servers started and stopped on workers,
// so the event processor is not held up.
Status handle_mcp_action(const Event& event) {
  if (const auto* e = std::get_if<events::ActionAddTool>(&event)) return add_tool(e->value);
  if (const auto* e = std::get_if<events::ActionDeleteTool>(&event)) return delete_tool(e->value);
  if (const auto* e = std::get_if<events::ActionEnableTool>(&event))
    return switch_tool(e->value, true);
  if (const auto* e = std::get_if<events::ActionDisableTool>(&event)) {
    return switch_tool(e->value, false);
  }
  if (const auto* e = std::get_if<events::ActionUpdateTool>(&event)) return update_tool(e->value);
  return Ok{};
}

void settle_saved_server_states(std::vector<MCPServerConfig>& configs) {
  for (MCPServerConfig& config : configs) {
    if (config.state == MCPServerState::Starting || config.state == MCPServerState::Stopping) {
      // `enabled` is left alone, so start_enabled_tools still picks the tool up if it was on.
      set_run_state(config, MCPServerState::Disabled);
    }
  }
}

Status start_tool_servers() {
  // Has to come before the start-up pass: start_enabled_tool skips anything marked Starting or
  // Stopping, so an enabled tool saved in such a state would not be started.
  update_state(
      [](AppStateContext& state) { settle_saved_server_states(state.mcp_context.server_configs); });
  // Installed before the first start, because a server that fails while no handler is set is taken
  // out of the registry without its tool being marked.
  set_server_failure_handler(mark_server_failed);
  add_listener("mcp_processor",
               [](const Event& event, AppHandle&) { return handle_mcp_action(event); });
  // start_enabled_tools joins all its threads, so it gets a thread of its own and the
  // application's start does not wait for the slowest server.
  if (Status started = launch_detached(start_enabled_tools); !started) {
    return make_error("Cannot start the enabled tools: " + started.error());
  }
  return Ok{};
}

}  // namespace dravik::mcp
