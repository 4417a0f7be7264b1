/*
 * Writes bytes to descriptors completely and replaces files in one step. AtomicFileWriter must be
 * used in the order create, append, commit: the text goes to a temporary file in the target's
 * folder, is flushed, and is then renamed over the target. An early return on the way runs the
 * destructor, which removes the temporary file. Both write_file_atomically functions are built on
 * this writer, and UniqueFd owns the descriptors they open.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace dravik {
namespace {

namespace fs = std::filesystem;

std::string os_error(int error) { return std::strerror(error); }

// send() keeps SIGPIPE away from a socket; other descriptors (files, pipes) take write().
ssize_t write_some(int fd, std::string_view bytes, bool& is_socket) {
  // The flag belongs to one write_all call. The first send() doubles as the test: ENOTSOCK clears
  // the flag, and later writes in that call skip send().
  if (is_socket) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0 || errno != ENOTSOCK) return sent;
    is_socket = false;
  }
  return ::write(fd, bytes.data(), bytes.size());
}

}  // namespace

void UniqueFd::reset(int fd) {
  // Resetting to the descriptor already held must not close it, or the object would keep a dead
  // number.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  if (fd_ < 0) return Ok{};
  // Released before closing, so the destructor cannot close the same number again after it may
  // have been reused. EINTR counts as closed, because Linux has already freed the descriptor by
  // then.
  int closed = ::close(release());
  if (closed != 0 && errno != EINTR) return make_error(os_error(errno));
  return Ok{};
}

Status write_all(int fd, std::string_view bytes, std::size_t* done) {
  bool is_socket = true;
  while (!bytes.empty()) {
    ssize_t written = write_some(fd, bytes, is_socket);
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    // Without this a descriptor that accepts zero bytes would keep the loop running forever.
    if (written == 0) return make_error("nothing was written");
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (done != nullptr) *done += static_cast<std::size_t>(written);
  }
  return Ok{};
}

Result<AtomicFileWriter> AtomicFileWriter::create(const fs::path& path) {
  // A bare file name has no parent, hence ".". The temporary file shares the target's folder
  // because rename() cannot cross file systems.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code created_error;
  fs::create_directories(folder, created_error);
  if (created_error) {
    return make_error("cannot create " + folder.string() + ": " + created_error.message());
  }
  // mkostemp needs the six X at the very end and overwrites them in place, so this string holds
  // the real name afterwards.
  std::string temp = (folder / (path.filename().string() + std::string(kTemporaryInfix) +
                                std::string(kTemporaryUniqueLength, 'X')))
                         .string();
  UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid())
    return make_error("cannot create a file in " + folder.string() + ": " + os_error(errno));
  // From here on the writer owns the temporary file, so a failed fchmod also removes it.
  AtomicFileWriter writer(path, std::move(temp), std::move(file));
  // What is written this way holds personal data: readable by its owner only.
  if (::fchmod(writer.file_.get(), 0600) != 0)
    return make_error("cannot set the mode of " + writer.temp_ + ": " + os_error(errno));
  return writer;
}

AtomicFileWriter::~AtomicFileWriter() {
  if (temp_.empty()) return;
  file_.reset();
  ::unlink(temp_.c_str());
}

Status AtomicFileWriter::append(std::string_view bytes) {
  if (Status written = write_all(file_.get(), bytes); !written)
    return make_error("cannot write " + temp_ + ": " + written.error());
  // Counted only after a complete write; a failed append leaves the size unchanged although some
  // bytes may have arrived.
  size_ += bytes.size();
  constexpr std::size_t kStartEvery = std::size_t{4} << 20;
  if (size_ - started_ >= kStartEvery) {
    // Only a head start: the flush in commit() is what makes the file safe.
    (void)::sync_file_range(file_.get(), static_cast<off_t>(started_),
                            static_cast<off_t>(size_ - started_), SYNC_FILE_RANGE_WRITE);
    started_ = size_;
  }
  return Ok{};
}

Status AtomicFileWriter::commit() {
  // The flush must precede the rename; otherwise a crash could leave the final name on a file
  // whose contents never reached the disk.
  if (::fsync(file_.get()) != 0)
    return make_error("cannot flush " + temp_ + ": " + os_error(errno));
  if (Status closed = file_.close(); !closed)
    return make_error("cannot close " + temp_ + ": " + closed.error());
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    return make_error("cannot rename " + temp_ + " to " + path_.string() + ": " + os_error(errno));
  }
  temp_.clear();
  // The rename itself reaches the disk only with the folder.
  (void)sync_folder(path_.parent_path().empty() ? fs::path(".") : path_.parent_path());
  // The new text is already in place by now, so a failed folder flush is not reported as a failed
  // write.
  return Ok{};
}

Status write_file_atomically(const fs::path& path, std::string_view text) {
  // The null callback is never asked, so the result is true or an error and the bool carries no
  // news.
  Result<bool> written =
      write_file_atomically(path, std::span<const std::string_view>(&text, 1), nullptr);
  if (!written) return make_error(written.error());
  return Ok{};
}

Result<bool> write_file_atomically(const fs::path& path, std::span<const std::string_view> pieces,
                                   const StillWanted& still_wanted) {
  Result<AtomicFileWriter> writer = AtomicFileWriter::create(path);
  if (!writer) return make_error(writer.error());
  constexpr std::size_t kAskEvery = std::size_t{8} << 20;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      // Asked before each part of at most 8 MiB, so three times for a 20 MiB piece, but not again
      // before commit. Giving up destroys the writer and its temporary file.
      if (still_wanted && !still_wanted()) return false;
      const std::string_view part = piece.substr(0, kAskEvery);
      if (Status written = writer->append(part); !written) return make_error(written.error());
      piece.remove_prefix(part.size());
    }
  }
  if (Status committed = writer->commit(); !committed) return make_error(committed.error());
  return true;
}

Status sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return make_error(os_error(errno));
  if (::fsync(dir.get()) != 0) return make_error(os_error(errno));
  return Ok{};
}

}  // namespace dravik
