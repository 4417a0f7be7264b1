// Properties of the update signatures' check, over many generated keys, packages and comments
// with fixed seeds: a signature file written as minisign writes it is taken, with its trusted
// comment, in both forms; a damaged signature, key or package is refused with a text, never
// more, and never taken with another comment.
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>

#include "account/minisign.h"

namespace dravik::account {
namespace {

constexpr int kSignatureRounds = 400;

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// A key pair, and the files minisign writes for it.
struct SigningKey {
  std::string key_id;
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];

  // The public key file, as the update settings carry it (base64 of the file).
  std::string public_file() const {
    return "untrusted comment: minisign public key\n" +
           to_base64("Ed" + key_id +
                     std::string(reinterpret_cast<const char*>(public_key), sizeof public_key)) +
           "\n";
  }

  std::string signed_bytes(std::string_view message) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key);
    return signature;
  }

  // The signature file of `data`: prehashed ("ED") or over the data itself ("Ed").
  std::string signature_file(std::string_view data, bool prehashed,
                             const std::string& comment) const {
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    const std::string signature = signed_bytes(prehashed ? std::string_view(digest) : data);
    return "untrusted comment: signature from minisign secret key\n" +
           to_base64((prehashed ? "ED" : "Ed") + key_id + signature) +
           "\ntrusted comment: " + comment + "\n" + to_base64(signed_bytes(signature + comment)) +
           "\n";
  }
};

class SignatureGenerator {
 public:
  explicit SignatureGenerator(std::uint32_t seed) : random_(seed) {}

  unsigned below(unsigned n) { return random_() % n; }

  std::string bytes(unsigned longest) {
    std::string out;
    for (unsigned n = below(longest + 1); n > 0; --n) out.push_back(static_cast<char>(below(256)));
    return out;
  }

  // A trusted comment: one line of any bytes but line ends.
  std::string comment() {
    std::string out = bytes(60);
    for (char& c : out) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
  }

  // The seed decides the key too, so that a failing round can be made again.
  SigningKey key() {
    SigningKey made;
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned char& byte : seed) byte = static_cast<unsigned char>(below(256));
    crypto_sign_seed_keypair(made.public_key, made.secret_key, seed);
    made.key_id = bytes(0);
    for (std::size_t i = 0; i < 8; ++i) made.key_id.push_back(static_cast<char>(below(256)));
    return made;
  }

  // One to four bytes changed, or the text cut short.
  void damage(std::string& text) {
    if (text.empty() || below(3) == 0) {
      text.resize(text.empty() ? 0 : below(static_cast<unsigned>(text.size())));
      return;
    }
    for (unsigned n = below(4) + 1; n > 0; --n) {
      std::size_t at = below(static_cast<unsigned>(text.size()));
      char changed = static_cast<char>(below(256));
      if (changed == text[at]) changed = static_cast<char>(changed ^ 1);
      text[at] = changed;
    }
  }

 private:
  std::mt19937 random_;
};

TEST(MinisignProperty, ASignatureAsMinisignWritesItIsTakenWithItsComment) {
  ASSERT_GE(sodium_init(), 0);
  SignatureGenerator generate(41);
  for (int round = 0; round < kSignatureRounds; ++round) {
    const SigningKey key = generate.key();
    const std::string data = generate.bytes(2000);
    const std::string comment = generate.comment();
    const bool prehashed = generate.below(2) == 0;
    std::string file = key.signature_file(data, prehashed, comment);
    // Written on Windows, the lines end in CR LF.
    if (generate.below(4) == 0) {
      for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 2))
        file.insert(at, "\r");
    }
    Result<std::string> taken =
        verify_minisign(data, to_base64(file), to_base64(key.public_file()));
    ASSERT_TRUE(taken.ok()) << taken.error() << " in round " << round;
    EXPECT_EQ(*taken, comment) << "in round " << round;
  }
}

// Which of the three the damage hits.
enum class Damaged { Package, SignatureFile, SignatureText, KeyFile };

TEST(MinisignProperty, ADamagedSignatureKeyOrPackageIsRefusedWithAText) {
  ASSERT_GE(sodium_init(), 0);
  SignatureGenerator generate(7);
  const Damaged kinds[] = {Damaged::Package, Damaged::SignatureFile, Damaged::SignatureText,
                           Damaged::KeyFile};
  for (int round = 0; round < kSignatureRounds * 4; ++round) {
    const SigningKey key = generate.key();
    std::string data = generate.bytes(500);
    const std::string comment = generate.comment();
    std::string signature_file = key.signature_file(data, generate.below(2) == 0, comment);
    std::string key_file = key.public_file();
    const Damaged kind = kinds[round % 4];
    std::string signature_text = to_base64(signature_file);
    switch (kind) {
      case Damaged::Package:
        // A byte more, or one byte changed.
        if (data.empty() || generate.below(2) == 0) {
          data.push_back(static_cast<char>(generate.below(256)));
        } else {
          data[generate.below(static_cast<unsigned>(data.size()))] ^= 0x10;
        }
        break;
      case Damaged::SignatureFile:
        generate.damage(signature_file);
        signature_text = to_base64(signature_file);
        break;
      case Damaged::SignatureText:
        generate.damage(signature_text);
        break;
      case Damaged::KeyFile:
        generate.damage(key_file);
        break;
    }
    Result<std::string> taken = verify_minisign(data, signature_text, to_base64(key_file));
    if (taken) {
      // Only damage where nothing is signed leaves it as it was: the untrusted comment, or a
      // base64 text whose changed letters decode to the same file.
      EXPECT_NE(kind, Damaged::Package) << "in round " << round;
      EXPECT_EQ(*taken, comment) << "in round " << round;
    } else {
      EXPECT_FALSE(taken.error().empty()) << "in round " << round;
    }
  }
}

}  // namespace
}  // namespace dravik::account
