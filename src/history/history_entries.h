#pragma once

// The "history" listener: one entry per conversation, created on the first report and replaced
// by later ones, deleted one by one or all at once; titles are history_titles.h's.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "state/processor.h"

namespace dravik::history {

struct HistoryOptions {
  std::string service_api_base;  // ends in "/api"; the account token goes only there
  // Recordings named by a deleted entry are removed only from this folder.
  std::filesystem::path recordings_folder;
  // A title request that receives nothing for this long fails.
  std::chrono::milliseconds title_timeout{30'000};
};

// Call before the listener runs.
void install_history(HistoryOptions options);
HistoryOptions history_options();

Status handle_history_event(const Event& event, AppHandle& app);

// "Failed to get conversation model" when a new entry is needed and no model is selected.
Status update_or_create_history(const std::optional<Persona>& persona,
                                const std::vector<ConversationMessage>& messages);
// "Failed to find history" when no entry has the id. Removes the recordings that no other
// entry and not the open conversation name.
Status delete_history(const std::string& id);
// Empties the list, with the recordings of its entries that the open conversation does not name.
void clear_history();
// Dropped when no entry has the id any more.
void set_history_title(const std::string& title, const std::string& id);

}  // namespace dravik::history
