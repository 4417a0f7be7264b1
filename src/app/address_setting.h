#pragma once

// A build setting that the environment overrides, and the check every network address passes.

#include <string>

#include "base/result.h"

namespace dravik {

// The variable's value when it is set and not empty, else the built-in one.
std::string setting(const char* variable, const char* built_in);

// An address with a host: https anywhere, plain http only to this machine, so
// that tokens and update checks never cross the network unencrypted. `what`
// names the address in the error.
Status check_url(const std::string& url, const char* what);

}  // namespace dravik
