#pragma once

// The key-value store file of the application's data folder: one JSON object
// per file, held in memory and written whole by its own thread 100 ms after
// the last change. Writes go to a temporary file in the same folder that is
// flushed and renamed over the old one, so a crash leaves the old or the new
// file, never a torn one. A file that exists but cannot be read is refused and
// never written over.

#include <chrono>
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

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual const std::filesystem::path& path() const = 0;
  // A copy of the key's value; none when the key is absent.
  virtual std::optional<nlohmann::json> get(const std::string& key) const = 0;
  // Replaces the key's value; the file follows after the store's delay.
  virtual void set(const std::string& key, nlohmann::json value) = 0;
  // The same with the value already written as JSON text (large values are
  // written straight to text and never built as a tree).
  virtual void set_text(const std::string& key, std::string json_text) = 0;
  // The same, written to the file at once on the caller's thread, for an owner that spaces its
  // own writes: the store's delayed write leaves this change to its owner, so it is written
  // once. True once written; false when `still_wanted` gave the write up. A change that is not
  // written waits for the owner's next write, a flush or the exit. The text is shared with the
  // owner, which may keep it too, rather than copied.
  virtual Result<bool> write_text(const std::string& key,
                                  std::shared_ptr<const std::string> json_text,
                                  const StillWanted& still_wanted) = 0;
  // Writes a pending change now and waits for it; true when nothing is pending. False when
  // `still_wanted` gave the write up: the change waits for the next change or flush.
  virtual Result<bool> flush(const StillWanted& still_wanted) = 0;
  Status flush() {
    Result<bool> written = flush(nullptr);
    if (!written) return make_error(written.error());
    return Ok{};
  }
};

// The store of a file in the data folder ("app_state.json"), one per file for
// the process: every caller gets the same store. A missing file gives an
// empty store; an unreadable one fails with a message naming the file.
Result<std::shared_ptr<KeyValueStore>> open_store(
    std::string_view file_name,
    std::chrono::milliseconds save_delay = std::chrono::milliseconds(100));

// The same for a full path (tests and tools).
Result<std::shared_ptr<KeyValueStore>> open_store_at(const std::filesystem::path& path,
                                                     std::chrono::milliseconds save_delay);

// Writes what every store holds unwritten and ends their writer threads,
// waiting for them; for the exit. A later change is written only by flush().
void stop_store_writers();

}  // namespace dravik
