#pragma once

// The JSON Patch (RFC 6902) between two copies of the state: applied to the
// value form of the first, it gives the value form of the second, and it is
// empty exactly when the two value forms are equal.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "state/app_state.h"
#include "state/state_subscription.h"

namespace dravik {

Result<std::vector<PatchOperation>> diff_states(const AppStateContext& before,
                                                const AppStateContext& after);

// The patch between two JSON values, by nlohmann's differ.
std::vector<PatchOperation> diff_values(const nlohmann::json& before, const nlohmann::json& after);

// The operations as a JSON array, for nlohmann::json::patch.
nlohmann::json patch_to_value(const std::vector<PatchOperation>& operations);

// "~" and "/" in a key escaped for a JSON Pointer.
void append_pointer_token(std::string& path, std::string_view key);

}  // namespace dravik
