/*
 * Checks data against a minisign signature and returns the trusted comment once everything
 * matches. The key and signature texts are decoded first and their key ids compared; then two
 * Ed25519 checks run with the same key, one over the data or its digest, one over the signature
 * bytes joined to the trusted comment. Base64 is undone twice: the outer layer holds the file, and
 * the key and signature lines within it are base64 again.
 */
#include "account/minisign.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

namespace dravik::account {
namespace {

// Bytes of the key id, which follows the two algorithm letters in both the key line and the
// signature line.
constexpr std::size_t kKeyIdSize = 8;

// The buffer starts as long as the text, which is enough because base64 decodes to fewer bytes
// than it has characters, and is then cut to the decoded size. No characters are ignored, so a
// space or newline within the text fails the whole decode.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The file's lines without their line ends (a carriage return before each is dropped too).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the decoded file must outlive them. "a\r\nb\n" gives "a" and
  // "b": a final newline adds no empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto refuse = [] { return make_error("the update public key cannot be decoded"); };
  std::optional<std::string> file = from_base64(base64);
  if (!file) return refuse();
  std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 2) return refuse();
  std::optional<std::string> raw = from_base64(lines[1]);
  // 2 letters, 8 id bytes and 32 key bytes make 42. The exact size is tested first, so the copy
  // below fills the key array and no more.
  if (!raw || raw->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES ||
      raw->compare(0, 2, "Ed") != 0) {
    return refuse();
  }
  PublicKey key;
  key.key_id = raw->substr(2, kKeyIdSize);
  std::copy(raw->begin() + 2 + kKeyIdSize, raw->end(), key.key.begin());
  return key;
}

struct Signature {
  bool prehashed = false;
  std::string key_id;
  std::string signature;         // over the data or its digest
  std::string trusted_comment;   // the text after "trusted comment: "
  std::string global_signature;  // over signature + trusted comment
};

Result<Signature> decode_signature(std::string_view base64) {
  auto refuse = [](const char* why) {
    return make_error(std::string("the update signature cannot be decoded: ") + why);
  };
  std::optional<std::string> file = from_base64(base64);
  if (!file) return refuse("it is not base64");
  std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 4) return refuse("it is not a minisign signature file");
  std::optional<std::string> raw = from_base64(lines[1]);
  // With a 64-byte signature this line decodes to 74 bytes; any other length is refused before it
  // is cut up.
  if (!raw || raw->size() != 2 + kKeyIdSize + crypto_sign_BYTES) {
    return refuse("the signature line is malformed");
  }
  Signature signature;
  std::string algorithm = raw->substr(0, 2);
  // The letters differ only in case: "ED" signs the digest, "Ed" the data itself.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return refuse("the signature algorithm is unknown");
  }
  signature.key_id = raw->substr(2, kKeyIdSize);
  signature.signature = raw->substr(2 + kKeyIdSize);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return refuse("the trusted comment is missing");
  // Only the text after the prefix is kept, because that is what the global signature covers.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::optional<std::string> global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return refuse("the global signature is malformed");
  }
  signature.global_signature = std::move(*global);
  return signature;
}

// libsodium reads a fixed crypto_sign_BYTES from `signature` without being told its length, so
// callers must pass exactly that many; decode_signature ensures it for both signatures.
bool verify(std::string_view signature, std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                    std::string_view public_key_base64) {
  // A repeated call returns 1, not an error, so this can run on each verification.
  if (sodium_init() < 0) return make_error("libsodium cannot be initialised");
  Result<PublicKey> key = decode_public_key(public_key_base64);
  if (!key.ok()) return make_error(key.error());
  Result<Signature> signature = decode_signature(signature_base64);
  if (!signature.ok()) return make_error(signature.error());
  if (signature->key_id != key->key_id) return make_error("UnexpectedKeyId");

  // Declared outside the branch because `message` may view it until the check below.
  std::string digest;
  std::string_view message = data;
  if (signature->prehashed) {
    digest.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    message = digest;
  }
  if (!verify(signature->signature, message, *key)) return make_error("InvalidSignature");
  // The trusted comment is signed too: a changed comment is a forged signature.
  if (!verify(signature->global_signature, signature->signature + signature->trusted_comment,
              *key)) {
    return make_error("InvalidSignature");
  }
  return std::move(signature->trusted_comment);
}

}  // namespace dravik::account
