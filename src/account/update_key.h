#pragma once

#include <string_view>

namespace dravik::account {

// The public key update packages must be signed with: base64 of a minisign public key file,
// fixed when the executable is built (DRAVIK_UPDATE_PUBKEY). Nothing at run time replaces it.
std::string_view built_in_update_key();

}  // namespace dravik::account
