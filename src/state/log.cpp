/*
 * Obtains the logger once, on the first call; later calls reuse it.
 */
#include "state/log.h"

#include "log/log.h"

namespace dravik {

spdlog::logger& state_log() {
  static auto logger = module_logger("dravik_lib::state_machine::state");
  return *logger;
}

}  // namespace dravik
