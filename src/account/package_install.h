#pragma once

// Installs a verified update package (a .tar.gz of the install folder's contents) in place of
// the install folder: unpacked into a staging folder beside it, then swapped in by one rename.
// Any failure leaves the installed version as it was.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dravik::account {

// Unpacks `package` into the empty folder `target`, refusing entries with absolute paths, "..",
// links that point outside `target`, and device files, fifos or sockets.
Status unpack_package(std::string_view package, const std::filesystem::path& target);

// Unpacks, checks that the package holds the executable `executable_name`, and swaps the
// staging folder with `install_dir`; the old version is then removed.
Status install_package(std::string_view package, const std::filesystem::path& install_dir,
                       const std::string& executable_name);

}  // namespace dravik::account
