#pragma once

// Credentials in the store file (the account token, the models' API keys) are
// sealed with a per-user key: XSalsa20-Poly1305 (libsodium secretbox). The key
// lives in a file of the data folder that only the user can read when one was
// made there, else in the Secret Service. A new key is made only when neither
// holds one and nothing sealed under an earlier key is stored: a keyring that
// is locked, does not answer or was reset may still give back the key that
// opens the stored values.
//
// A sealed value is written "dravik-protected:v1:" followed by the Base64 text
// of nonce and ciphertext; any other text is a plain value from a store
// written before credentials were sealed.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace dravik {

inline constexpr std::string_view kProtectedPrefix = "dravik-protected:v1:";
// The key file in the data folder, when no Secret Service keeps the key.
inline constexpr std::string_view kCredentialKeyFileName = "credentials.key";

using CredentialKey = std::array<unsigned char, 32>;

// Why the stored credentials cannot be opened now: the current user's key cannot be had (the
// first four), it is gone for good with the keyring that kept it, or the key at hand is not the
// one they were sealed with.
enum class KeyTrouble {
  KeyringLocked,
  KeyringUnavailable,
  KeyFileUnreadable,
  KeyringHasNoKey,
  KeyringDeleted,
  SealedWithAnotherKey,
};

struct MissingKey {
  KeyTrouble trouble;
  std::string detail;  // for the log

  friend bool operator==(const MissingKey&, const MissingKey&) = default;
};

using CredentialKeyLookup = std::variant<CredentialKey, MissingKey>;

// The current user's key. The first call looks for it (the Secret Service with
// a bounded wait) and makes one only when none can exist yet: no key file, the
// keyring has no such item or does not answer, and `sealed_values_stored` says
// no stored value needs an earlier key. Later calls give the same answer
// without asking again.
CredentialKeyLookup current_user_credential_key(bool sealed_values_stored = false);

// After a MissingKey answer, looks again by the first call's rules.
CredentialKeyLookup retry_current_user_credential_key();

// After a MissingKey answer, once nothing sealed under the key that cannot be
// had is left: that key if it can be had now, else a new one in its place (in
// the keyring when it takes one, else in the key file). Later calls give it.
CredentialKeyLookup replace_missing_credential_key();

// The user-visible text for credentials that cannot be opened.
std::string missing_key_message(KeyTrouble trouble);

// The key kept in `path` (made there, mode 0600, when the file is missing);
// a damaged file is an error and is left as it is.
Result<CredentialKey> key_from_file(const std::filesystem::path& path);

bool is_protected_credential(std::string_view text);

std::string protect_credential(const CredentialKey& key, std::string_view plain);

// The plain text of a sealed value, or a plain value unchanged; none when the
// value is sealed but cannot be opened with this key (another user's store).
std::optional<std::string> unprotect_credential(const CredentialKey& key, std::string_view text);

}  // namespace dravik
