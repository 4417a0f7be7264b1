#pragma once

// Verification of minisign signatures (Ed25519): the plain form over the whole file ("Ed")
// and the prehashed form over its BLAKE2b-512 digest ("ED"), then the global signature over
// the signature and its trusted comment.

#include <string>
#include <string_view>

#include "base/result.h"

namespace dravik::account {

// Both texts are base64 of the files minisign writes: the public key file (two lines) and the
// signature file (four lines). On success, the trusted comment. Fails with "UnexpectedKeyId"
// for a signature by another key, "InvalidSignature" when the signature does not match the
// data or the trusted comment, and a decoding error for a text that is not such a file.
Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                    std::string_view public_key_base64);

}  // namespace dravik::account
