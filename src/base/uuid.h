#pragma once

#include <string>

namespace dravik {

// A new random (version 4) UUID in its 36-character hyphenated form.
std::string new_uuid_v4();

}  // namespace dravik
