#pragma once

// Descriptors and whole-file writes. Every descriptor Dravik opens is close-on-exec, so a child
// started at the same moment never holds one of them.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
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

// A file written piece by piece as its text is made, then put in place atomically: the pieces go
// to a temporary file of a unique name beside it (readable by its owner only); commit() flushes
// it, renames it over the file and flushes the folder. Until then the file stays as it was, and
// a writer that is not committed removes its temporary file.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter> create(const std::filesystem::path& path);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept
      : path_(std::move(other.path_)),
        temp_(std::exchange(other.temp_, {})),
        file_(std::move(other.file_)),
        size_(other.size_),
        started_(other.started_) {}
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  // The disk starts writing what has come every few megabytes, so that the flush at the end
  // finds little left and the disk works while the text is being made.
  Status append(std::string_view bytes);
  // The bytes appended so far.
  std::size_t size() const { return size_; }
  Status commit();

 private:
  AtomicFileWriter(std::filesystem::path path, std::string temp, UniqueFd file)
      : path_(std::move(path)), temp_(std::move(temp)), file_(std::move(file)) {}

  std::filesystem::path path_;
  std::string temp_;  // empty once renamed, or moved from
  UniqueFd file_;
  std::size_t size_ = 0;
  std::size_t started_ = 0;  // the bytes the disk was told to start writing
};

// Writes `text` to `path` atomically (AtomicFileWriter). The old file stays intact on any failure.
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
