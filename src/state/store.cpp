#include "state/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/thread.h"
#include "log/modules.h"
#include "platform/app_folders.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string os_error(int error) { return std::strerror(error); }

// Reads the whole file with the system's own reason on failure: a folder or
// an unreadable file is named as such, never as "not valid JSON".
Result<std::string> read_whole_file(const fs::path& path) {
  // Opened without blocking: a named pipe in the file's place would otherwise hold the start
  // until something writes to it. A regular file reads the same either way.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return make_error(os_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return make_error(os_error(errno));
  if (S_ISDIR(info.st_mode)) return make_error("it is a folder");
  if (S_ISFIFO(info.st_mode)) return make_error("it is a named pipe, not a regular file");
  if (!S_ISREG(info.st_mode)) return make_error("it is not a regular file");
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The messages name the file and the reason, never its content: the store
// holds personal data and the message reaches the log and the terminal.
Result<nlohmann::json> read_store_file(const fs::path& path) {
  std::error_code exists_error;
  if (!fs::exists(path, exists_error)) {
    if (exists_error) {
      return make_error("The store file " + path.string() +
                        " cannot be read: " + exists_error.message());
    }
    return nlohmann::json::object();
  }
  Result<std::string> text = read_whole_file(path);
  if (!text)
    return make_error("The store file " + path.string() + " cannot be read: " + text.error());
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    return make_error("The store file " + path.string() +
                      " cannot be read: it is not valid JSON (error at byte " +
                      std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::exception& e) {
    return make_error("The store file " + path.string() +
                      " cannot be read: it is not valid JSON (" + std::to_string(e.id) + ")");
  }
  if (!value.is_object()) {
    return make_error("The store file " + path.string() + " cannot be read: it holds a JSON " +
                      value.type_name() + " instead of an object");
  }
  return value;
}

class FileStore final : public KeyValueStore {
 public:
  FileStore(fs::path path, std::chrono::milliseconds delay, const nlohmann::json& data)
      : path_(std::move(path)), delay_(delay) {
    for (const auto& [key, value] : data.items())
      data_[key] = std::make_shared<const std::string>(dump(value));
  }

  const fs::path& path() const override { return path_; }

  std::optional<nlohmann::json> get(const std::string& key) const override {
    std::shared_ptr<const std::string> text;
    {
      std::lock_guard lock(mutex_);
      auto found = data_.find(key);
      if (found == data_.end()) return std::nullopt;
      text = found->second;
    }
    return nlohmann::json::parse(*text);
  }

  void set(const std::string& key, nlohmann::json value) override { set_text(key, dump(value)); }

  void set_text(const std::string& key, std::string json_text) override {
    std::lock_guard lock(mutex_);
    data_[key] = std::make_shared<const std::string>(std::move(json_text));
    ++version_;
    deadline_ = Clock::now() + delay_;
    if (!writer_.joinable() && !stopping_) {
      store_log();  // the logger exists before the thread that uses it
      // Without its writer the change waits for the next one, or for flush(), which writes it.
      Result<std::thread> started = launch_thread([this] { run_writer(); });
      if (started) {
        writer_ = std::move(*started);
      } else {
        store_log().error("Cannot start the writer of {}: {}", path_.string(), started.error());
      }
    }
    changed_.notify_all();
  }

  Result<bool> write_text(const std::string& key, std::shared_ptr<const std::string> json_text,
                          const StillWanted& still_wanted) override {
    {
      std::lock_guard lock(mutex_);
      data_[key] = std::move(json_text);
      ++version_;
      owner_version_ = version_;  // not the delayed writer's to write
    }
    return write_pending(still_wanted);
  }

  Result<bool> flush(const StillWanted& still_wanted) override {
    return write_pending(still_wanted);
  }

  // Writes what is pending, then ends the writer thread and waits for it.
  void stop_writer() {
    std::thread writer;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
      writer.swap(writer_);
    }
    if (writer.joinable()) writer.join();
    if (Result<bool> written = write_pending(); !written) {
      store_log().error("Failed to write the store file: {}", written.error());
    }
  }

 private:
  // Waits for a change, then for the delay to pass without a newer one.
  void run_writer() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || writer_wanted(); });
      if (stopping_) return;  // stop_writer writes what is left
      while (!stopping_ && Clock::now() < deadline_) changed_.wait_until(lock, deadline_);
      if (stopping_) return;
      if (!writer_wanted()) continue;  // its owner wrote it meanwhile, or will
      lock.unlock();
      Result<bool> written = write_pending();
      if (!written) store_log().error("Failed to write the store file: {}", written.error());
      lock.lock();
    }
  }

  // Whether the delayed write has a change to write: not one that failed (the next change
  // retries it) nor one its owner writes.
  bool writer_wanted() const {
    return version_ != written_version_ && version_ != failed_version_ &&
           version_ != owner_version_;
  }

  Result<bool> write_pending(const StillWanted& still_wanted = nullptr) {
    // One write at a time, so a newer text is never replaced by an older one.
    std::lock_guard writing(write_mutex_);
    // The values' texts are shared, not copied: a state of hundreds of megabytes is written from
    // the text its save made, and the lock is not held while the file is written.
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> values;
    std::uint64_t version = 0;
    {
      std::lock_guard lock(mutex_);
      if (version_ == written_version_) return true;
      version = version_;
      for (const auto& [key, value] : data_) values.emplace_back(dump(nlohmann::json(key)), value);
    }
    std::vector<std::string_view> pieces{"{"};
    for (const auto& [key, value] : values) {
      if (pieces.size() > 1) pieces.emplace_back(",");
      pieces.emplace_back(key);
      pieces.emplace_back(":");
      pieces.emplace_back(*value);
    }
    pieces.emplace_back("}");
    Result<bool> written = write_file_atomically(path_, pieces, still_wanted);
    std::lock_guard lock(mutex_);
    if (written && *written) {
      written_version_ = version;
    } else {
      // Retried with the next change or flush; a write given up was so because a newer change
      // is on its way.
      failed_version_ = version;
    }
    return written;
  }

  static std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  const fs::path path_;
  const std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;  // taken after write_mutex_
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<const std::string>> data_;  // each value as JSON text
  std::uint64_t version_ = 0;
  std::uint64_t written_version_ = 0;
  std::uint64_t failed_version_ = 0;
  std::uint64_t owner_version_ = 0;  // the last change its owner writes itself (write_text)
  Clock::time_point deadline_{};
  bool stopping_ = false;
  std::thread writer_;
  std::mutex write_mutex_;
};

struct Registry {
  std::mutex mutex;
  // Stores live for the process: their writer threads may still be running at exit.
  std::map<fs::path, std::shared_ptr<FileStore>> stores;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

Result<fs::path> app_data_folder() {
  Result<AppFolders> folders = app_folders();
  if (!folders.ok()) return make_error(folders.error());
  return folders->data;
}

Result<std::shared_ptr<KeyValueStore>> open_store(std::string_view file_name,
                                                  std::chrono::milliseconds save_delay) {
  Result<fs::path> folder = app_data_folder();
  if (!folder.ok()) return make_error("No data folder: " + folder.error());
  return open_store_at(*folder / fs::path(file_name), save_delay);
}

namespace {

// A write cut short by a kill leaves its temporary file behind, full of the
// store's personal data. Before the first write of this process none of them
// is being written (only one instance runs): they are removed.
void remove_left_over_temporaries(const fs::path& path) {
  const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + kTemporaryUniqueLength || !name.starts_with(prefix))
      continue;
    std::error_code type_error;
    if (!entry.is_regular_file(type_error)) continue;
    std::error_code removed;
    if (fs::remove(entry.path(), removed)) {
      store_log().info("Removed the left-over file {}", entry.path().string());
    } else if (removed) {
      store_log().warn("Cannot remove the left-over file {}: {}", entry.path().string(),
                       removed.message());
    }
  }
}

}  // namespace

Result<std::shared_ptr<KeyValueStore>> open_store_at(const fs::path& path,
                                                     std::chrono::milliseconds save_delay) {
  const fs::path key = path.lexically_normal();
  std::lock_guard lock(registry().mutex);
  auto found = registry().stores.find(key);
  if (found != registry().stores.end()) return std::shared_ptr<KeyValueStore>(found->second);
  auto data = read_store_file(key);
  if (!data) return make_error(data.error());
  remove_left_over_temporaries(key);
  auto store = std::make_shared<FileStore>(key, save_delay, std::move(*data));
  registry().stores.emplace(key, store);
  return std::shared_ptr<KeyValueStore>(store);
}

void stop_store_writers() {
  std::vector<std::shared_ptr<FileStore>> stores;
  {
    std::lock_guard lock(registry().mutex);
    for (const auto& [path, store] : registry().stores) stores.push_back(store);
  }
  for (const auto& store : stores) store->stop_writer();
}

}  // namespace dravik
