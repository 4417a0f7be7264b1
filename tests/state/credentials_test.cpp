/*
 * Pins down how single credentials are sealed and how the key for that is kept. The first two
 * tests send values through protect_credential and unprotect_credential with random keys, then
 * feed the reader values that were never sealed or were altered afterwards. The last two follow
 * the key itself, first in a key file at a given path, then through the lookup for the current
 * user.
 */
#include "state/credentials.h"

#include <gtest/gtest.h>

#include <fstream>

#include "state/store.h"
#include "support/store_support.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik {
namespace {

using testing::random_key;

TEST(Credentials, SealedValuesOpenOnlyWithTheirKey) {
  const CredentialKey key = random_key();
  const CredentialKey other = random_key();
  for (const std::string& plain : std::vector<std::string>{
           "", "sk-test-123", std::string(1000, 'z'), std::string("\0\xff", 2)}) {
    SCOPED_TRACE(plain.size());
    const std::string sealed = protect_credential(key, plain);
    EXPECT_TRUE(is_protected_credential(sealed));
    // Searching for an empty text matches at position 0, so the empty value would fail a check it
    // cannot meet.
    if (!plain.empty()) {
      EXPECT_EQ(sealed.find(plain), std::string::npos) << "never in the clear";
    }
    EXPECT_NE(sealed, protect_credential(key, plain)) << "a fresh nonce every time";
    EXPECT_EQ(unprotect_credential(key, sealed), plain);
    EXPECT_EQ(unprotect_credential(other, sealed), std::nullopt);
  }
}

TEST(Credentials, TellsPlainValuesFromSealedOnes) {
  const CredentialKey key = random_key();
  std::string sealed = protect_credential(key, "token");
  std::string tampered = sealed;
  // The replacement surely differs from what was there: an 'A' becomes 'B', anything else becomes
  // 'A'.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  struct Row {
    std::string stored;
    std::optional<std::string> read;
  };
  // Unlike "not base64!", AAAA is valid base64, for just three bytes, and must still read as
  // nothing.
  const std::vector<Row> rows = {
      {"plain-token-from-before", "plain-token-from-before"},
      {"", ""},
      {sealed, "token"},
      {tampered, std::nullopt},
      {std::string(kProtectedPrefix) + "not base64!", std::nullopt},
      {std::string(kProtectedPrefix) + "AAAA", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(unprotect_credential(key, row.stored), row.read);
  }
}

TEST(Credentials, TheKeyFileIsPrivateKeptAndNeverReplaced) {
  testing::TempHome home;
  const auto path = home.root() / "data/credentials.key";
  auto key = key_from_file(path);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(dravik::testing::file_mode(path), 0600u);
  EXPECT_EQ(std::filesystem::file_size(path), 32u);
  auto again = key_from_file(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *key);

  const auto damaged = home.root() / "data/damaged.key";
  std::ofstream(damaged) << "short";
  auto refused = key_from_file(damaged);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("damaged"), std::string::npos) << refused.error();
  // The five bytes of "short" are still there, so a refused key file is neither replaced nor
  // filled up to 32.
  EXPECT_EQ(std::filesystem::file_size(damaged), 5u);
}

// Without a session bus the current user's key comes from the data folder's key file.
TEST(Credentials, TheUserKeyIsStableForTheProcess) {
  testing::TempHome home;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const CredentialKeyLookup key = current_user_credential_key();
  ASSERT_TRUE(std::holds_alternative<CredentialKey>(key)) << std::get<MissingKey>(key).detail;
  EXPECT_EQ(current_user_credential_key(), key);
}

}  // namespace
}  // namespace dravik
