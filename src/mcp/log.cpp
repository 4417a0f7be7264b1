/*
 * Hands out the module's two named loggers, each fetched on first use and kept for later calls.
 */
#include "mcp/log.h"

#include "log/log.h"

namespace dravik::mcp {

spdlog::logger& processor_log() {
  static auto logger = module_logger("dravik_lib::state_machine::new_mcp_processor");
  return *logger;
}

spdlog::logger& client_log() {
  static auto logger = module_logger("dravik_mcp::client");
  return *logger;
}

}  // namespace dravik::mcp
