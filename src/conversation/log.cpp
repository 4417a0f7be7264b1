/*
 * Fetches the conversation pipeline's module logger once, on first use, and hands out the same one
 * afterwards.
 */
#include "conversation/log.h"

namespace dravik::conversation {

spdlog::logger& conversation_log() {
  static auto logger = module_logger("dravik_lib::state_machine::new_conversation");
  return *logger;
}

void fatal(const std::string& message) {
  fatal_error(conversation_log(), message);
}

}  // namespace dravik::conversation
