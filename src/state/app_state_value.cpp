// The state's construction, copy, move, comparison and destruction, compiled here once.

#include "state/app_state.h"

namespace dravik {

AppStateContext::AppStateContext() = default;
AppStateContext::AppStateContext(const AppStateContext& other) = default;
AppStateContext::AppStateContext(AppStateContext&& other) noexcept = default;
AppStateContext& AppStateContext::operator=(const AppStateContext& other) = default;
AppStateContext& AppStateContext::operator=(AppStateContext&& other) noexcept = default;
AppStateContext::~AppStateContext() = default;
bool operator==(const AppStateContext& a, const AppStateContext& b) = default;

}  // namespace dravik
