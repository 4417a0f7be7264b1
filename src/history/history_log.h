/*
 * Gives the history code one shared logger, created on first use.
 */
#pragma once

#include "log/log.h"

namespace dravik::history {

inline spdlog::logger& history_log() {
  static auto logger = module_logger("dravik_lib::state_machine::history");
  return *logger;
}

}  // namespace dravik::history
