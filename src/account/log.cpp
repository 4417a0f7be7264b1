/*
 * Each function makes its named logger on the first call and keeps it in a function-local static,
 * so later calls return the same object.
 */
#include "account/log.h"

#include "log/log.h"

namespace dravik::account {

spdlog::logger& account_log() {
  static auto logger = module_logger("dravik_lib::state_machine::account");
  return *logger;
}

spdlog::logger& releases_log() {
  static auto logger = module_logger("dravik_lib::state_machine::releases");
  return *logger;
}

spdlog::logger& update_log() {
  static auto logger = module_logger("dravik_lib::state_machine::new_update");
  return *logger;
}

}  // namespace dravik::account
