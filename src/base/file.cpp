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
  if (is_socket) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0 || errno != ENOTSOCK) return sent;
    is_socket = false;
  }
  return ::write(fd, bytes.data(), bytes.size());
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  if (fd_ < 0) return Ok{};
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
    if (written == 0) return make_error("nothing was written");
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (done != nullptr) *done += static_cast<std::size_t>(written);
  }
  return Ok{};
}

Status write_file_atomically(const fs::path& path, std::string_view text) {
  Result<bool> written =
      write_file_atomically(path, std::span<const std::string_view>(&text, 1), nullptr);
  if (!written) return make_error(written.error());
  return Ok{};
}

Result<bool> write_file_atomically(const fs::path& path, std::span<const std::string_view> pieces,
                                   const StillWanted& still_wanted) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code created_error;
  fs::create_directories(folder, created_error);
  if (created_error) {
    return make_error("cannot create " + folder.string() + ": " + created_error.message());
  }
  std::string temp = (folder / (path.filename().string() + std::string(kTemporaryInfix) +
                                std::string(kTemporaryUniqueLength, 'X')))
                         .string();
  UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid())
    return make_error("cannot create a file in " + folder.string() + ": " + os_error(errno));
  auto fail = [&](std::string what) -> Result<bool> {
    ::unlink(temp.c_str());
    return make_error(std::move(what));
  };
  // What is written this way holds personal data: readable by its owner only.
  if (::fchmod(file.get(), 0600) != 0)
    return fail("cannot set the mode of " + temp + ": " + os_error(errno));
  constexpr std::size_t kAskEvery = std::size_t{8} << 20;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      if (still_wanted && !still_wanted()) {
        ::unlink(temp.c_str());
        return false;
      }
      const std::string_view part = piece.substr(0, kAskEvery);
      if (Status written = write_all(file.get(), part); !written) {
        return fail("cannot write " + temp + ": " + written.error());
      }
      piece.remove_prefix(part.size());
    }
  }
  if (::fsync(file.get()) != 0) return fail("cannot flush " + temp + ": " + os_error(errno));
  if (Status closed = file.close(); !closed)
    return fail("cannot close " + temp + ": " + closed.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail("cannot rename " + temp + " to " + path.string() + ": " + os_error(errno));
  }
  // The rename itself reaches the disk only with the folder.
  (void)sync_folder(folder);
  return true;
}

Status sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return make_error(os_error(errno));
  if (::fsync(dir.get()) != 0) return make_error(os_error(errno));
  return Ok{};
}

}  // namespace dravik
