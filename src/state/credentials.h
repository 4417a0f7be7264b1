#pragma once

// Credentials in the store file (the account token, the models' API keys) are
// sealed with a per-user key: XSalsa20-Poly1305 (libsodium secretbox). The key
// lives in the Secret Service when one answers on the session bus, else in a
// file of the data folder that only the user can read.
//
// A sealed value is written "dravik-protected:v1:" followed by the Base64 text
// of nonce and ciphertext; any other text is a plain value from a store
// written before credentials were sealed.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"

namespace dravik {

inline constexpr std::string_view kProtectedPrefix = "dravik-protected:v1:";
// The key file in the data folder, when no Secret Service keeps the key.
inline constexpr std::string_view kCredentialKeyFileName = "credentials.key";

using CredentialKey = std::array<unsigned char, 32>;

// The current user's key, made on first use; cached for the process.
Result<CredentialKey> current_user_credential_key();

// The key kept in `path` (made there, mode 0600, when the file is missing);
// a damaged file is an error and is left as it is.
Result<CredentialKey> key_from_file(const std::filesystem::path& path);

bool is_protected_credential(std::string_view text);

std::string protect_credential(const CredentialKey& key, std::string_view plain);

// The plain text of a sealed value, or a plain value unchanged; none when the
// value is sealed but cannot be opened with this key (another user's store).
std::optional<std::string> unprotect_credential(const CredentialKey& key, std::string_view text);

}  // namespace dravik
