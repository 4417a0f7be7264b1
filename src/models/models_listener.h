#pragma once

#include "base/result.h"
#include "state/processor.h"

namespace dravik::models {

// The "models" listener: downloads, deletions and the user's own conversation models.
Status handle_models_event(const Event& event, AppHandle& app);

}  // namespace dravik::models
