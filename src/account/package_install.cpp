/*
 * Replaces an install folder with the contents of a gzip-compressed tar held in memory. The
 * folder's marker is checked first, then the archive is unpacked into a new sibling folder, with
 * each entry checked before it is written. The executables and the marker are looked for in that
 * copy, and only then does one rename exchange the two folders. `Staging` clears the sibling on
 * return: the incomplete or refused new version after a failure, the old version after the
 * exchange.
 */
#include "account/package_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "log/modules.h"
#include "platform/archive_path.h"

namespace dravik::account {
namespace {

namespace fs = std::filesystem;
using platform::archive_entry_path;

// Handles from libarchive need its own free calls; through these deleters each early return
// releases them.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Whether a symbolic link at `link` (below the target) pointing at `target_text` stays inside.
bool link_stays_inside(const fs::path& link, std::string_view target_text) {
  if (target_text.empty() || target_text.front() == '/') return false;
  // Depth counts folders below the target, starting from the one that holds the link. For a link
  // "lib/a" it starts at 1: "../b" goes to 0 and back to 1 and is accepted, while "../../b"
  // reaches -1 and is refused.
  int depth = 0;
  for (const fs::path& part : link.parent_path()) {
    if (!part.empty()) ++depth;
  }
  for (const fs::path& part : fs::path(target_text)) {
    if (part == "..") {
      // Tested at each step, not at the end, so a target that climbs out and then comes back in is
      // refused too.
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

Error refused(std::string_view name, std::string_view why) {
  return make_error(fmt::format("The update package holds an unsafe entry \"{}\": {}", name, why));
}

// lstat does not follow links, so a symbolic link to a marker does not count, nor does a missing
// file.
bool is_marker_file(const fs::path& path) {
  struct stat marker {};
  return ::lstat(path.c_str(), &marker) == 0 && S_ISREG(marker.st_mode);
}

// Whether a path below `target` stays within what the system's calls take.
bool path_fits(const fs::path& target, const fs::path& relative) {
  // NAME_MAX leaves out the ending null byte while PATH_MAX includes it, hence `>` for a name and
  // `<` for the whole path.
  for (const fs::path& part : relative) {
    if (part.native().size() > NAME_MAX) return false;
  }
  return (target / relative).native().size() < PATH_MAX;
}

// Removes the folder on every way out of the scope that owns it. A removal error is dropped, so it
// does not change the result of the install.
struct Staging {
  fs::path path;
  bool keep = false;
  ~Staging() {
    if (path.empty() || keep) return;
    std::error_code error;
    fs::remove_all(path, error);
  }
};

}  // namespace

Status check_install_folder(const fs::path& install_dir) {
  if (is_marker_file(install_dir / kInstallMarkerName)) return Ok{};
  return make_error(fmt::format(
      "Dravik was not installed from its release package in {}, so it cannot update itself there. "
      "Update it the way it was installed.",
      install_dir.native()));
}

Status unpack_package(std::string_view package, const fs::path& target) {
  // The ratio applies between a floor and a ceiling: a 1 MiB package may unpack to 50 MiB, one of
  // 100 KiB is raised to 16 MiB, and one of 100 MiB is held to 2 GiB.
  const std::uint64_t unpack_limit = std::min<std::uint64_t>(
      std::max<std::uint64_t>(package.size() * kMaxUnpackRatio, kMinUnpackLimit),
      kMaxUnpackedBytes);
  std::uint64_t unpacked = 0;
  std::uint64_t entries = 0;
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return make_error("cannot start unpacking the update package");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The paths are checked here and written below the target; libarchive's own checks guard
  // against what slips through (a ".." and a link followed on the way).
  archive_write_disk_set_options(writer.get(),
                                 ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return make_error(fmt::format("The update package cannot be unpacked: {}",
                                  archive_error_string(reader.get())));
  }
  // Symbolic links accepted so far, as paths relative to `target`; later entries are checked
  // against them.
  std::set<fs::path> links;
  // Stays false when the archive holds nothing but its own root folder, which counts as empty.
  bool any = false;
  while (true) {
    archive_entry* entry = nullptr;
    int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    // After a warning the entry can still be used, so only worse results stop the unpacking.
    if (read != ARCHIVE_OK && read != ARCHIVE_WARN) {
      return make_error(fmt::format("The update package cannot be unpacked: {}",
                                    archive_error_string(reader.get())));
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    std::optional<fs::path> path = archive_entry_path(name);
    if (!path) return refused(name, "its path leaves the install folder");
    if (path->empty()) continue;  // the archive's own root folder
    if (!path_fits(target, *path))
      return refused(name, "its path is longer than the system allows");
    // Nothing is written through a link, even one that points inside.
    for (fs::path prefix = path->parent_path(); !prefix.empty(); prefix = prefix.parent_path()) {
      if (links.count(prefix) != 0) return refused(name, "it lies below a link");
    }
    const mode_t type = archive_entry_filetype(entry);
    // A hard link names its target from the archive's root, so the name is rewritten to lie below
    // `target`; otherwise it would be resolved against the working directory. A symbolic link
    // keeps its text, which is resolved from the link's own folder.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      std::optional<fs::path> link_target = archive_entry_path(hardlink);
      if (!link_target || link_target->empty()) return refused(name, "its link points outside");
      archive_entry_set_hardlink(entry, (target / *link_target).c_str());
    } else if (type == AE_IFLNK) {
      const char* link_text = archive_entry_symlink(entry);
      if (link_text == nullptr || !link_stays_inside(*path, link_text)) {
        return refused(name, "its link points outside");
      }
      links.insert(*path);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refused(name, "it is a device file, fifo or socket");
    }
    // The archive's root folder was skipped above and is not counted; the 10,001st other entry is
    // refused.
    if (++entries > kMaxPackageEntries) {
      return make_error(
          fmt::format("The update package holds more than {} entries", kMaxPackageEntries));
    }
    // A hard link shares the data of another file, so like a folder it counts as length 0.
    std::uint64_t length = 0;
    if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
      length = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    }
    // Rounds up to whole blocks with a minimum of one: lengths 0 and 1 both cost 4096 bytes, and
    // 4097 costs 8192. The sum is tested before anything of the entry is written.
    unpacked += std::max<std::uint64_t>(1, (length + kUnpackBlockBytes - 1) / kUnpackBlockBytes) *
                kUnpackBlockBytes;
    if (unpacked > unpack_limit) {
      return make_error(
          fmt::format("The update package unpacks to more than {} bytes, far beyond its {} bytes",
                      unpack_limit, package.size()));
    }
    archive_entry_set_pathname(entry, (target / *path).c_str());
    // Header, data and finish must follow in this order for each entry. Unlike on the reading
    // side, a warning here is a failure.
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return make_error(fmt::format("Cannot unpack \"{}\" of the update package: {}", name,
                                    archive_error_string(writer.get())));
    }
    if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int status = ARCHIVE_OK;
      while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
             ARCHIVE_OK) {
        // Each block comes with its own offset, so the gaps of a sparse file are kept.
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return make_error(fmt::format("Cannot unpack \"{}\" of the update package: {}", name,
                                        archive_error_string(writer.get())));
        }
      }
      // The loop ends on anything but ARCHIVE_OK; only the end-of-file status means the data was
      // complete, so a truncated archive fails here.
      if (status != ARCHIVE_EOF) {
        return make_error(fmt::format("The update package cannot be unpacked: {}",
                                      archive_error_string(reader.get())));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return make_error(fmt::format("Cannot unpack \"{}\" of the update package: {}", name,
                                    archive_error_string(writer.get())));
    }
    any = true;
  }
  // Closing also applies what the writer put off for folders, such as their times, so it can still
  // fail.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return make_error(fmt::format("Cannot finish unpacking the update package: {}",
                                  archive_error_string(writer.get())));
  }
  if (!any) return make_error("The update package is empty");
  return Ok{};
}

Status install_package(std::string_view package, const fs::path& install_dir,
                       const std::vector<std::string>& executable_names) {
  if (Status own = check_install_folder(install_dir); !own.ok()) return own;
  // Beside the install folder, so the swap is a rename within one file system.
  std::string pattern =
      (install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-XXXXXX"))
          .string();
  // mkdtemp fills in the X's in place, so `pattern` then holds the real path: for "/opt/app",
  // "/opt/.app.update-" and six characters. The folder starts with mode 0700, hence the chmod
  // before the swap.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return make_error(fmt::format("Cannot make a staging folder beside {}: {}",
                                  install_dir.native(), std::strerror(errno)));
  }
  Staging staging{pattern};
  if (Status unpacked = unpack_package(package, staging.path); !unpacked.ok()) return unpacked;
  for (const std::string& executable_name : executable_names) {
    struct stat program {};
    const fs::path executable = staging.path / executable_name;
    // Must be a regular file with the owner's execute bit; a symbolic link to a program is refused
    // because lstat does not follow it.
    if (::lstat(executable.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        (program.st_mode & S_IXUSR) == 0) {
      return make_error(
          fmt::format("The update package holds no executable \"{}\"", executable_name));
    }
  }
  // What the next update needs to recognise the folder.
  if (!is_marker_file(staging.path / kInstallMarkerName)) {
    return make_error(
        fmt::format("The update package holds no install marker \"{}\"", kInstallMarkerName));
  }
  ::chmod(staging.path.c_str(), 0755);
  // One exchange: either the old folder or the new one is installed, never neither.
  if (::renameat2(AT_FDCWD, staging.path.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) !=
      0) {
    // A file system that cannot exchange folders ends up here as well; the install folder is
    // untouched and the staging folder is removed.
    return make_error(fmt::format("Cannot put the update in place of {}: {}", install_dir.native(),
                                  std::strerror(errno)));
  }
  update_log().info("Installed the update into {}", install_dir.native());
  return Ok{};  // the staging folder, now holding the old version, is removed on the way out
}

}  // namespace dravik::account
