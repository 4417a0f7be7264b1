#pragma once

// The key-value store file of the application's data folder: one JSON object
// per file, written whole at each change. Writes go to a temporary file in the same folder that
// is flushed and renamed over the old one, so a crash leaves the old or the new file, never a
// torn one. A file that exists but cannot be read is refused and never written over.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/file.h"
#include "base/result.h"

namespace dravik {

// $XDG_DATA_HOME/app.ovrant.dravik, or ~/.local/share/app.ovrant.dravik;
// fails without an absolute XDG_DATA_HOME or HOME.
Result<std::filesystem::path> app_data_folder();

// A value written as JSON text into `out`; it may hand its text on as it goes (json::TextDrain).
using ValueWriter = std::function<Status(std::string& out)>;

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual const std::filesystem::path& path() const = 0;
  // A copy of the key's value; none when the key is absent.
  virtual std::optional<nlohmann::json> get(const std::string& key) const = 0;
  // Replaces the key's value and writes the file at once. A change whose write fails is
  // written by the next change or flush.
  virtual Status set(const std::string& key, nlohmann::json value) = 0;
  // Replaces the key's value with what `write` writes, straight into the file as it is made, on
  // the caller's thread: a value of hundreds of megabytes is never held whole, and the store
  // keeps only where the file holds it. True once written; false when `still_wanted` gave the
  // write up. A value that is not written leaves the file and the store as they were: its owner
  // writes it again.
  virtual Result<bool> write_value(const std::string& key, const ValueWriter& write,
                                   const StillWanted& still_wanted) = 0;
  // Writes a change whose write failed, if any.
  virtual Status flush() = 0;
};

// The store of a file in the data folder ("app_state.json"), one per file for
// the process: every caller gets the same store. A missing file gives an
// empty store; an unreadable one fails with a message naming the file.
Result<std::shared_ptr<KeyValueStore>> open_store(std::string_view file_name);

// The same for a full path (tests and tools).
Result<std::shared_ptr<KeyValueStore>> open_store_at(const std::filesystem::path& path);

// Writes the changes every store failed to write; for the exit.
void flush_stores();

}  // namespace dravik
