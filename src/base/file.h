#pragma once

// Descriptors and whole-file writes. Every descriptor Dravik opens is close-on-exec, so a child
// started at the same moment never holds one of them.

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace dravik {

// Owns one descriptor and closes it on every path out.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now and tells whether the system took the last writes (close can fail after them).
  Status close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to a blocking descriptor, through short writes and interruptions.
// A socket whose reader is gone fails with EPIPE instead of raising SIGPIPE. With `done`,
// every byte that reached the descriptor is added to it, also when a later write fails.
Status write_all(int fd, std::string_view bytes, std::size_t* done = nullptr);

// Whether a write is still wanted, asked between pieces of a few megabytes: a write of a
// large file that a newer text has overtaken gives up, and the file stays as it was.
using StillWanted = std::function<bool()>;

// Writes `text` to `path` atomically: a temporary file of a unique name beside it (readable by
// its owner only), fsync, rename, fsync of the folder. The old file stays intact on any failure.
Status write_file_atomically(const std::filesystem::path& path, std::string_view text);
// The same for a text in pieces, written one after the other. False when `still_wanted` gave
// the write up (the old file intact, nothing left behind).
Result<bool> write_file_atomically(const std::filesystem::path& path,
                                   std::span<const std::string_view> pieces,
                                   const StillWanted& still_wanted);

// The six characters the temporary's unique name adds after "<file name>.tmp-".
inline constexpr std::string_view kTemporaryInfix = ".tmp-";
inline constexpr std::size_t kTemporaryUniqueLength = 6;

// Flushes a folder's entries (a rename or a new file in it) to the disk.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace dravik
