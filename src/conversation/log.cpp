#include "conversation/log.h"

#include <cstdio>
#include <cstdlib>

#include "log/log.h"

namespace dravik::conversation {

spdlog::logger& conversation_log() {
  static auto logger = module_logger("dravik_lib::state_machine::new_conversation");
  return *logger;
}

void fatal(const std::string& message) {
  fatal_error(conversation_log(), message);
}

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace dravik::conversation
