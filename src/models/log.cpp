/*
 * Creates this module's logger on first use and returns the same one afterwards.
 */
#include "models/log.h"

#include "log/log.h"

namespace dravik::models {

spdlog::logger& models_log() {
  static auto logger = module_logger("dravik_lib::state_machine::new_models");
  return *logger;
}

}  // namespace dravik::models
