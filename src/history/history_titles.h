#pragma once

// Titles of new history entries, asked of the selected conversation model on a thread of their
// own. A failed request leaves the entry untitled, with the reason in the log.

#include <string>

#include "records/conversation.h"
#include "records/shared.h"

namespace dravik::history {

struct HistoryTitleRequest {
  std::string model_id;    // the selected conversation model when the event was handled
  std::string transcript;  // build_title_transcript's, at most 1000 characters
  std::string history_id;
};

// "User: …" or "Assistant: …" per text part of the first ten messages' non-system text
// messages, each part cut to 200 characters, the whole to 1000.
std::string build_title_transcript(const SharedList<ConversationMessage>& messages);

// Starts the title thread for the entry, when it exists, has a transcript and a model is selected.
void start_history_title(const std::string& history_id);

// The title thread's body: one request, then the title stored or the failure logged.
void generate_history_title(HistoryTitleRequest request);

}  // namespace dravik::history
