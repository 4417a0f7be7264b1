/*
 * Unpacks chosen programs from a zip archive with libarchive and puts them into one folder.
 * unpack_programs() walks the entries in archive order; for a wanted one, copy_entry() writes the
 * data to a temporary file, which is then renamed. A Written object tracks the paths made so far
 * and deletes them on an early return, so its done flag may be set only once the last entry has
 * been read.
 */
#include "audio/zip_programs.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/file.h"
#include "platform/archive_path.h"

namespace dravik::audio {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Removes the files it holds unless the unpacking completed.
struct Written {
  // A slot holds the temporary path during the copy and the final path after the rename, so the
  // clean-up names the file that is on disk.
  std::vector<fs::path> paths;
  bool done = false;
  ~Written() {
    if (done) return;
    std::error_code ignored;
    for (const fs::path& path : paths) fs::remove(path, ignored);
  }
};

std::string reason(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown libarchive error";
}

// Copies the current entry's data to `destination`. libarchive checks each entry's CRC-32 and
// its size against the central directory, and reports a mismatch as a warning: refused here.
Status copy_entry(archive* reader, const std::string& name, const fs::path& destination) {
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!out.valid())
    return make_error(fmt::format("{}: {}", destination.string(), std::strerror(errno)));
  char buffer[64 * 1024];
  while (true) {
    la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      return make_error(fmt::format("the entry {} cannot be unpacked: {}", name, reason(reader)));
    }
    if (Status wrote =
            dravik::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(got)));
        !wrote) {
      return make_error(fmt::format("{}: {}", destination.string(), wrote.error()));
    }
  }
  // Flushed before the caller renames the file; a write error that shows up late still fails the
  // entry.
  if (::fsync(out.get()) != 0) {
    return make_error(fmt::format("{}: {}", destination.string(), std::strerror(errno)));
  }
  return Ok{};
}

}  // namespace

Result<std::vector<std::string>> unpack_programs(const fs::path& archive_path,
                                                 const fs::path& folder,
                                                 std::initializer_list<std::string_view> programs) {
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  if (!reader) return make_error("libarchive could not start");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return make_error(fmt::format("not a readable zip archive: {}", reason(reader.get())));
  }
  Written written;
  std::vector<std::string> placed;
  // Tells an archive without entries, an error, from one that merely lacks the programs, which
  // gives an empty list.
  bool any = false;
  while (true) {
    archive_entry* entry = nullptr;
    int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) {
      return make_error(fmt::format("not a readable zip archive: {}", reason(reader.get())));
    }
    any = true;
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    std::optional<fs::path> path = platform::archive_entry_path(name);
    if (!path) return make_error(fmt::format("the entry \"{}\" climbs out of the archive", name));
    const std::string program = path->filename().string();
    // Directories and symbolic links are passed over; of two entries such as a/tool and b/tool,
    // the first is taken.
    if (archive_entry_filetype(entry) != AE_IFREG ||
        std::find(programs.begin(), programs.end(), program) == programs.end() ||
        std::find(placed.begin(), placed.end(), program) != placed.end()) {
      continue;
    }
    // Written under a temporary name and renamed once complete: no half-written program is found.
    const fs::path target = folder / program;
    fs::path partial = target;
    partial += ".partial";
    // Recorded before the copy starts, so a copy that fails midway is removed too.
    written.paths.push_back(partial);
    if (Status copied = copy_entry(reader.get(), name, partial); !copied) {
      return make_error(copied.error());
    }
    std::error_code error;
    // The mode given to open() is narrowed by the umask and ignored for a file that already
    // exists, so it is set again here.
    fs::permissions(partial, fs::perms(0755), error);
    if (!error) fs::rename(partial, target, error);
    if (error) {
      return make_error(fmt::format("Failed to place {}: {}", target.string(), error.message()));
    }
    // The temporary name is gone now; a failure in a later entry has to remove the final file.
    written.paths.back() = target;
    placed.push_back(program);
  }
  if (!any) return make_error("not a readable zip archive: it holds no entries");
  written.done = true;
  return placed;
}

}  // namespace dravik::audio
