/*
 * Keeps the list of past conversations in the application state and cleans up the recordings they
 * name. Events enter through handle_history_event, and each change to the list runs inside one
 * update_state call, so that finding an entry and changing it are a single step.
 * current_history_id ties the open conversation to its entry: creation sets it, later reports
 * follow it, and deletion or clearing resets it. Deletions work out the orphaned recordings during
 * the update but touch the disk afterwards. The installed options sit apart from the state, behind
 * a mutex of their own.
 */
#include "history/history_entries.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "base/uuid.h"
#include "history/history_titles.h"
#include "log/log.h"
#include "log/modules.h"
#include "state/state.h"

namespace dravik::history {
namespace fs = std::filesystem;
namespace {

struct Installed {
  std::mutex mutex;
  HistoryOptions options;
};

Installed& installed() {
  // A function-local static is built on first use, and C++ makes that initialisation thread-safe,
  // so the mutex exists before anyone can lock it.
  static Installed i;
  return i;
}

bool is_system_text(const ConversationMessage& message) {
  // get_if yields null for the other message kinds, so these count as non-system and stay in the
  // history.
  auto* text = std::get_if<ConversationTextMessage>(&message);
  return text != nullptr && text->role == "system";
}

SharedList<ConversationMessage> messages_for_history(
    const std::vector<ConversationMessage>& messages) {
  std::vector<ConversationMessage> kept;
  for (const auto& message : messages) {
    if (!is_system_text(message)) kept.push_back(message);
  }
  return SharedList<ConversationMessage>(std::move(kept));
}

// Runs inside the update of update_or_create_history.
Status create_history_entry(AppStateContext& state, const std::optional<Persona>& persona,
                            SharedList<ConversationMessage> messages) {
  const std::string id = new_uuid_v4();
  history_log().info("Creating new history entry with ID: {}", id);
  // Checked before the list is touched: without a model the update fails and leaves the history as
  // it was.
  if (!state.conversation_model) return Error{"Failed to get conversation model"};
  // Taken now because messages is moved into the entry below.
  const std::size_t count = messages.size();
  state.history_context.history.push_back(
      History{id, std::nullopt, persona ? std::optional<std::string>(persona->name) : std::nullopt,
              *state.conversation_model, std::move(messages), utc_now()});
  history_log().info("History entry created, conversation has {} messages", count);
  // From here on, reports for this conversation find the entry by this id and replace its
  // messages.
  state.history_context.current_history_id = id;
  if (persona) state.history_context.last_persona = PersonaHistory{persona->id, persona->name};
  // Under the state lock: posting takes only the processor's own lock.
  if (!send_event(events::ActionGenerateHistoryTitle{id}).ok()) {
    fatal_error(history_log(), "Failed to process generate history title event");
  }
  return Ok{};
}

void add_recordings(const History& entry, std::set<std::string>& paths) {
  // Paths go into a set, so a recording named by several messages is handled once.
  for (const auto& message : entry.conversation) {
    auto* text = std::get_if<ConversationTextMessage>(&message);
    if (text != nullptr && text->audio_file_path) paths.insert(*text->audio_file_path);
  }
}

// The recordings named by the entries `removed` that nothing left in the state names.
std::set<std::string> recordings_only_in(const std::vector<History>& removed,
                                         const AppStateContext& state) {
  // The removed entries must already be out of state.history_context.history, otherwise their own
  // paths would count as still in use. If they named a.wav and b.wav and a remaining entry names
  // b.wav, the result is a.wav alone.
  std::set<std::string> paths;
  for (const auto& entry : removed) add_recordings(entry, paths);
  if (paths.empty()) return paths;
  std::set<std::string> kept;
  for (const auto& entry : state.history_context.history) add_recordings(entry, kept);
  // A throwaway entry lets add_recordings scan the open conversation as well.
  History open;
  open.conversation = state.conversation_context.conversation;
  add_recordings(open, kept);
  // This path is held apart from the messages, so the scan above would not find it.
  if (state.conversation_context.current_audio_file_path) {
    kept.insert(*state.conversation_context.current_audio_file_path);
  }
  for (const auto& path : kept) paths.erase(path);
  return paths;
}

// A recording of ours: a plain "recording_*.wav" file right inside the recordings folder.
bool is_our_recording(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const std::string name = path.filename().string();
  // rfind with position 0 tests the start of the name and nothing further along.
  if (name.rfind("recording_", 0) != 0 || path.extension() != ".wav") return false;
  // Both folders are resolved before the comparison, so ".." or a linked folder cannot disguise
  // the real place. Equality also rules out subfolders.
  const fs::path parent = fs::weakly_canonical(path.parent_path(), error);
  if (error) return false;
  const fs::path ours = fs::weakly_canonical(folder, error);
  // An unset folder resolves to an empty path; without this test a bare file name, whose parent is
  // empty too, would count as ours.
  if (error || ours.empty() || parent != ours) return false;
  // symlink_status looks at the link itself, so a symbolic link is not taken for a regular file.
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The microphone file with the output-audio and mixed files made beside it.
void remove_recordings(const std::set<std::string>& paths) {
  const fs::path folder = history_options().recordings_folder;
  for (const std::string& text : paths) {
    const fs::path path(text);
    if (!is_our_recording(path, folder)) continue;
    const std::string stem = path.stem().string();
    // For "recording_7.wav" the other two are "recording_7_output.wav" and
    // "recording_7_combined.wav".
    for (const fs::path& file : {path, path.parent_path() / (stem + "_output.wav"),
                                 path.parent_path() / (stem + "_combined.wav")}) {
      std::error_code error;
      // A companion file that was never made has type not_found and is passed over without a log
      // line.
      if (fs::symlink_status(file, error).type() != fs::file_type::regular) continue;
      if (fs::remove(file, error)) {
        history_log().info("Removed recording {}", file.string());
      } else if (error) {
        // remove also returns false, with no error set, when the file vanished in the meantime;
        // that is not logged.
        history_log().error("Failed to remove recording {}: {}", file.string(), error.message());
      }
    }
  }
}

}  // namespace

void install_history(HistoryOptions options) {
  std::lock_guard lock(installed().mutex);
  installed().options = std::move(options);
}

HistoryOptions history_options() {
  // Returns a copy made under the lock, so callers can use it for as long as they like without
  // holding the mutex.
  std::lock_guard lock(installed().mutex);
  return installed().options;
}

Status update_or_create_history(const std::optional<Persona>& persona,
                                const std::vector<ConversationMessage>& messages) {
  SharedList<ConversationMessage> kept = messages_for_history(messages);
  // A conversation with nothing but system text creates no entry and leaves an existing one alone.
  if (kept.empty()) return Ok{};
  return update_state([&](AppStateContext& state) -> Status {
    auto& context = state.history_context;
    if (!context.current_history_id) return create_history_entry(state, persona, std::move(kept));
    auto& list = context.history;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id != *context.current_history_id) continue;
      History& entry = list.mutate(i);
      const std::size_t count = kept.size();
      // The report carries the whole conversation, so it replaces the stored messages rather than
      // adding to them.
      entry.conversation = std::move(kept);
      // Without a persona the entry keeps the name it had.
      if (persona) entry.persona_name = persona->name;
      history_log().info("Updated history entry {}, conversation has {} messages", entry.id, count);
      return Ok{};
    }
    // The id can outlive its entry in the list; the new entry then takes over as the current one.
    history_log().warn("History entry with ID {} not found, creating new one",
                       *context.current_history_id);
    return create_history_entry(state, persona, std::move(kept));
  });
}

Status delete_history(const std::string& id) {
  std::set<std::string> recordings;
  Status deleted = update_state([&](AppStateContext& state) -> Status {
    auto& context = state.history_context;
    // Copies are needed because the recording names are read after the originals are erased.
    std::vector<History> removed;
    for (const auto& entry : context.history) {
      if (entry.id == id) removed.push_back(entry);
    }
    if (removed.empty()) return Error{"Failed to find history"};
    erase_if(context.history, [&](const History& entry) { return entry.id == id; });
    // Otherwise the next report would look for an entry that is gone.
    if (context.current_history_id == id) context.current_history_id.reset();
    recordings = recordings_only_in(removed, state);
    return Ok{};
  });
  // The files go after the update, off the state lock.
  if (deleted) remove_recordings(recordings);
  return deleted;
}

void clear_history() {
  std::set<std::string> recordings;
  update_state([&](AppStateContext& state) {
    auto& context = state.history_context;
    // Copied before the clear, for the same comparison as in delete_history; with the list empty,
    // only the open conversation can still hold a recording back.
    std::vector<History> removed(context.history.begin(), context.history.end());
    context.history.clear();
    context.current_history_id.reset();
    recordings = recordings_only_in(removed, state);
  });
  remove_recordings(recordings);
}

void set_history_title(const std::string& title, const std::string& id) {
  // Titles arrive from a separate thread, so the entry is looked up by id again under the update.
  update_state([&](AppStateContext& state) {
    auto& list = state.history_context.history;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == id) {
        list.mutate(i).title = title;
        return;
      }
    }
  });
}

// Errors from updating and deleting go back to the caller; title problems are just logged, and
// events of other kinds pass through with Ok.
Status handle_history_event(const Event& event, AppHandle&) {
  if (auto* e = std::get_if<events::ActionUpdateOrCreateHistory>(&event)) {
    return update_or_create_history(e->first, e->second);
  }
  if (auto* e = std::get_if<events::ActionGenerateHistoryTitle>(&event)) {
    start_history_title(e->value);
  } else if (auto* e = std::get_if<events::ActionDeleteHistory>(&event)) {
    return delete_history(e->value);
  } else if (std::holds_alternative<events::ActionClearHistory>(event)) {
    clear_history();
  }
  return Ok{};
}

}  // namespace dravik::history
