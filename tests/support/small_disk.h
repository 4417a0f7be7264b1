#pragma once

#include <cstddef>
#include <filesystem>

namespace dravik::testing {

// A small file system (tmpfs) mounted over a folder while it lives: a disk that fills.
// Mounting needs root, as the tests run; where it fails the test fails and says so.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path folder, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Takes all the space that is left, in a file of its own; `make_room` removes that file.
  void fill();
  void make_room();

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace dravik::testing
