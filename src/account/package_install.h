#pragma once

// Installs a verified update package (a .tar.gz of the install folder's contents) in place of
// the install folder: unpacked into a staging folder beside it, then swapped in by one rename.
// Only a folder that Dravik's release package made is ever replaced: the package carries a
// marker file that says so. Any failure leaves the installed version as it was.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dravik::account {

// The marker file of an install folder, at its top.
inline constexpr std::string_view kInstallMarkerName = ".dravik-install";

// An unpacked package may be this many times its packed size, and never more than the bound
// below: what lies far beyond is a package made to fill the disk.
inline constexpr std::uint64_t kMaxUnpackRatio = 50;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;
// A small package (a few files of a few bytes) may always take this much.
inline constexpr std::uint64_t kMinUnpackLimit = std::uint64_t{16} << 20;
// What an entry costs the disk is counted, not its length: every entry (a folder, a link, an
// empty file) takes at least one block of this size, and a file its length rounded up to
// blocks. A package holds a few files, never more entries than this.
inline constexpr std::uint64_t kUnpackBlockBytes = 4096;
inline constexpr std::uint64_t kMaxPackageEntries = 10'000;

// Success when `install_dir` is an install folder of Dravik's release package; otherwise the
// error that tells the user to update the way Dravik was installed.
Status check_install_folder(const std::filesystem::path& install_dir);

// Unpacks `package` into the empty folder `target`, refusing entries with absolute paths, "..",
// links that point outside `target`, device files, fifos or sockets, paths longer than the
// system allows, and contents beyond the bounds above.
Status unpack_package(std::string_view package, const std::filesystem::path& target);

// Checks that `install_dir` is an install folder, unpacks, checks that the package holds each
// of the executables `executable_names` and the marker, and swaps the staging folder with
// `install_dir`; the old version is then removed.
Status install_package(std::string_view package, const std::filesystem::path& install_dir,
                       const std::vector<std::string>& executable_names);

}  // namespace dravik::account
