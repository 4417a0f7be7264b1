#pragma once

// What the store tests share: the lines every module logger wrote, a desktop shell that has
// no windows (the state only needs a handle), random credential keys and the state's JSON value.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/no_window_shell.h"
#include "state/app_state.h"
#include "state/credentials.h"

namespace dravik::testing {

// Every record logged since the last clear, as "level text".
std::vector<std::string> log_lines();
void clear_log_lines();
// How many lines hold `text`.
int count_log_lines(const std::string& text);

// The one handle the process's state and processor get.
NoWindowShell& test_shell();

// A fresh random credential key.
CredentialKey random_key();

// The state's JSON value; the current test fails when it cannot be written.
nlohmann::json value_of(const AppStateContext& state);

}  // namespace dravik::testing
