/*
 * Returns the text the build puts in DRAVIK_BUILT_IN_UPDATE_KEY.
 */
#include "account/update_key.h"

namespace dravik::account {

std::string_view built_in_update_key() { return DRAVIK_BUILT_IN_UPDATE_KEY; }

}  // namespace dravik::account
