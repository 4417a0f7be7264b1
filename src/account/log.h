#pragma once

#include "log/logger.h"

namespace dravik::account {

// dravik_lib::state_machine::account: sign-in.
spdlog::logger& account_log();
// dravik_lib::state_machine::releases: the release notes.
spdlog::logger& releases_log();
// dravik_lib::state_machine::new_update: update checks, downloads and installs.
spdlog::logger& update_log();

}  // namespace dravik::account
