#pragma once

// The "conversation" listener: the one place where the conversation pipeline reacts to events.
// It tests each event against the conversation state of a snapshot taken at its start, changes
// the state, and sets the next step going through the recording thread and the pipeline's
// entries (conversation/pipeline.h).

#include "base/result.h"
#include "state/processor.h"

namespace dravik::conversation {

Status handle_conversation_event(const Event& event, AppHandle& app);

}  // namespace dravik::conversation
