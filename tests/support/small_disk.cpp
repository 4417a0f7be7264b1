/*
 * Mounts a size-limited tmpfs over a folder so that tests can meet a full disk. The constructor
 * mounts it, fill() writes a filler file until nothing more fits, make_room() deletes that file
 * and the destructor unmounts.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravik::testing {

namespace {
constexpr const char* kFiller = ".filler";
}

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    ADD_FAILURE() << "cannot mount a small tmpfs on " << folder_
                  << " (the tests run as root): " << std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while files on it are open, where a plain
  // unmount would fail with EBUSY.
  if (mounted_ && ::umount2(folder_.c_str(), MNT_DETACH) != 0) {
    ADD_FAILURE() << "cannot unmount " << folder_ << ": " << std::strerror(errno);
  }
}

void SmallDisk::fill() {
  const auto path = folder_ / kFiller;
  // With O_APPEND a second call continues the existing filler, taking only the space freed since.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::vector<char> block(4096, 'x');
  // On a full disk write returns -1 with ENOSPC, which ends the loop.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last partial block: byte by byte until nothing fits.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void SmallDisk::make_room() {
  std::error_code error;
  std::filesystem::remove(folder_ / kFiller, error);
}

}  // namespace dravik::testing
