#include "state/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "json/text_writer.h"
#include "log/modules.h"
#include "platform/app_folders.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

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

// Where the file holds a value.
struct Place {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The bytes the file holds at `place`.
Result<std::string> read_place(const fs::path& path, Place place) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return make_error(os_error(errno));
  std::string text(place.size, '\0');
  std::size_t got = 0;
  while (got < place.size) {
    ssize_t read = ::pread(file.get(), text.data() + got, place.size - got,
                           static_cast<off_t>(place.offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return make_error(os_error(errno));
    if (read == 0) return make_error("the file is shorter than it was written");
    got += static_cast<std::size_t>(read);
  }
  return text;
}

class FileStore final : public KeyValueStore {
 public:
  FileStore(fs::path path, const nlohmann::json& data) : path_(std::move(path)) {
    for (const auto& [key, value] : data.items())
      data_[key].text = std::make_shared<const std::string>(dump(value));
  }

  const fs::path& path() const override { return path_; }

  std::optional<nlohmann::json> get(const std::string& key) const override {
    std::shared_ptr<const std::string> text;
    {
      std::lock_guard lock(mutex_);
      auto found = data_.find(key);
      if (found == data_.end()) return std::nullopt;
      text = found->second.text;
    }
    if (!text) {
      // Held by the file alone: read where the last write put it, before a newer write moves it.
      std::lock_guard writing(write_mutex_);
      Place place;
      {
        std::lock_guard lock(mutex_);
        const Value& value = data_.at(key);
        text = value.text;
        place = value.place;
      }
      if (!text) {
        Result<std::string> read = read_place(path_, place);
        if (!read) {
          store_log().error("Cannot read the value of {} from {}: {}", key, path_.string(),
                            read.error());
          return std::nullopt;
        }
        return nlohmann::json::parse(*read);
      }
    }
    return nlohmann::json::parse(*text);
  }

  Status set(const std::string& key, nlohmann::json value) override {
    {
      std::lock_guard lock(mutex_);
      data_[key].text = std::make_shared<const std::string>(dump(value));
      ++version_;
    }
    return flush();
  }

  Result<bool> write_value(const std::string& key, const ValueWriter& write,
                           const StillWanted& still_wanted) override {
    std::lock_guard writing(write_mutex_);
    return write_file(&key, write, still_wanted);
  }

  Status flush() override {
    std::lock_guard writing(write_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (version_ == written_version_) return Ok{};
    }
    Result<bool> written = write_file(nullptr, nullptr, nullptr);
    if (!written) return make_error(written.error());
    return Ok{};
  }

 private:
  // Each value as JSON text, or as its place in the file when only the file holds it.
  struct Value {
    std::shared_ptr<const std::string> text;
    Place place;  // in the last file written; none before it
  };

  // Writes the whole file: every value as the store holds it, and the value of `key` (when
  // given) as `write` makes it, handed to the file a block at a time. Under write_mutex_: one
  // write at a time, so a newer text is never replaced by an older one, and no value the file
  // holds moves while it is read.
  Result<bool> write_file(const std::string* key, const ValueWriter& write,
                          const StillWanted& still_wanted) {
    std::map<std::string, Value> values;  // the texts are shared, not copied
    std::uint64_t version = 0;
    {
      std::lock_guard lock(mutex_);
      values = data_;
      version = version_;
    }
    std::shared_ptr<const std::string> replaced;  // the owner's value as the store held it
    if (key) replaced = std::exchange(values[*key], Value{}).text;
    Result<AtomicFileWriter> file = AtomicFileWriter::create(path_);
    if (!file) return make_error(file.error());
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::string out;
    out.reserve(kBlock + kBlock / 4);
    bool given_up = false;
    Status failed = Ok{};
    auto take = [&](std::string_view bytes) {
      if (still_wanted && !still_wanted()) {
        given_up = true;
        return false;
      }
      failed = file->append(bytes);
      return failed.ok();
    };
    std::map<std::string, Place> places;
    out += '{';
    bool first = true;
    for (const auto& [name, value] : values) {
      if (!first) out += ',';
      first = false;
      out += dump(nlohmann::json(name));
      out += ':';
      const std::size_t offset = file->size() + out.size();
      if (key && name == *key) {
        json::TextDrain drain(out, kBlock, take);
        Status written = write(out);
        if (drain.stopped()) {
          if (given_up) return false;
          return make_error(failed.error());
        }
        if (!written) return make_error(written.error());
      } else if (value.text) {
        out += *value.text;
      } else {
        Result<std::string> held = read_place(path_, value.place);
        if (!held) {
          return make_error("cannot read the value of " + name + " from " + path_.string() + ": " +
                            held.error());
        }
        out += *held;
      }
      places[name] = Place{offset, file->size() + out.size() - offset};
    }
    out += '}';
    if (!take(out)) {
      if (given_up) return false;
      return make_error(failed.error());
    }
    if (Status committed = file->commit(); !committed) return make_error(committed.error());
    std::lock_guard lock(mutex_);
    for (const auto& [name, place] : places) data_[name].place = place;
    // The file holds the owner's value from now on, unless it was set anew meanwhile.
    if (key && data_[*key].text == replaced) data_[*key].text = nullptr;
    written_version_ = version;
    return true;
  }

  static std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  const fs::path path_;
  mutable std::mutex write_mutex_;  // taken before mutex_
  mutable std::mutex mutex_;
  std::map<std::string, Value> data_;
  std::uint64_t version_ = 0;
  std::uint64_t written_version_ = 0;
};

struct Registry {
  std::mutex mutex;
  // Stores live for the process: a save may still be under way at exit.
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

Result<std::shared_ptr<KeyValueStore>> open_store(std::string_view file_name) {
  Result<fs::path> folder = app_data_folder();
  if (!folder.ok()) return make_error("No data folder: " + folder.error());
  return open_store_at(*folder / fs::path(file_name));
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

Result<std::shared_ptr<KeyValueStore>> open_store_at(const fs::path& path) {
  const fs::path key = path.lexically_normal();
  std::lock_guard lock(registry().mutex);
  auto found = registry().stores.find(key);
  if (found != registry().stores.end()) return std::shared_ptr<KeyValueStore>(found->second);
  auto data = read_store_file(key);
  if (!data) return make_error(data.error());
  remove_left_over_temporaries(key);
  auto store = std::make_shared<FileStore>(key, *data);
  registry().stores.emplace(key, store);
  return std::shared_ptr<KeyValueStore>(store);
}

void flush_stores() {
  std::vector<std::shared_ptr<FileStore>> stores;
  {
    std::lock_guard lock(registry().mutex);
    for (const auto& [path, store] : registry().stores) stores.push_back(store);
  }
  for (const auto& store : stores) {
    if (Status flushed = store->flush(); !flushed)
      store_log().error("Failed to write the store file: {}", flushed.error());
  }
}

}  // namespace dravik
