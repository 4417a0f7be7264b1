#pragma once

// The "mcp_processor" listener: the five tool events from the settings page,
// the run state of every configured server, and the worker threads that
// start and stop servers so that the event processor never waits for one.

#include <string>

#include "base/result.h"
#include "records/events.h"
#include "records/mcp.h"

namespace dravik::mcp {

// Registers the listener, settles configurations saved mid-start or mid-stop,
// and starts the enabled servers, side by side, from a thread of its own.
Status start_tool_servers();

// The listener body; events other than the five tool events are ignored.
Status handle_mcp_action(const Event& event);

// Starts every enabled configuration, each on a thread of its own so that one
// slow server delays no other, and returns when every start has ended; the
// start-up thread's body.
void start_enabled_tools();

// Nothing runs when the application starts: a configuration saved while it
// was Starting or Stopping is Disabled (an enabled one is started again).
void settle_saved_server_states(std::vector<MCPServerConfig>& configs);

// Whether `key` can name a server: its tools are offered to the model as
// key + "--" + tool, which must match ^[a-zA-Z0-9_-]{1,64}$ and split back at
// the first "--". The error says what is wrong in words a user understands.
Status check_tool_key(const std::string& key);

// The configuration as log lines show it: environment values and the
// command's arguments hidden.
std::string masked_config_text(const MCPServerConfig& config);

}  // namespace dravik::mcp
