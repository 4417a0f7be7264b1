#pragma once

// The pages' types of everything that crosses the bridge, made from the back end's records,
// event list and command list, and the state a fresh start sends: dravik_bridge_types writes
// them into web/src/generated/ for the page build.

#include <string>

#include "base/result.h"

namespace dravik {

// The TypeScript module web/src/generated/bridge.ts.
std::string bridge_types_text();
// The JSON of a fresh state, as get_new_app_state answers it on a first start.
Result<std::string> default_state_text();

}  // namespace dravik
