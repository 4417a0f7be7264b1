#include "state/credentials.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "log/log.h"
#include "state/store.h"

namespace dravik {
namespace {

auto& log() {
  static auto logger = module_logger("dravik_lib::state_machine::state");
  return *logger;
}


const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "app.ovrant.dravik.CredentialKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string to_base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<CredentialKey> key_from_base64(std::string_view text) {
  auto bytes = from_base64(text);
  if (!bytes || bytes->size() != CredentialKey{}.size()) return std::nullopt;
  CredentialKey key;
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

enum class Lookup { Found, Missing, Unavailable };

// The Secret Service is asked only on a session bus: without one libsecret
// would try to launch a bus of its own.
Lookup lookup_secret_service(CredentialKey& key) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return Lookup::Unavailable;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &error, "application",
                                              "app.ovrant.dravik", nullptr);
  if (error) {
    log().info("Secret Service unavailable, using the key file: {}", error->message);
    g_error_free(error);
    return Lookup::Unavailable;
  }
  if (!secret) return Lookup::Missing;
  auto found = key_from_base64(secret);
  secret_password_free(secret);
  if (!found) return Lookup::Unavailable;
  key = *found;
  return Lookup::Found;
}

bool store_in_secret_service(const CredentialKey& key) {
  std::string text = to_base64(key.data(), key.size());
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                               "Dravik credential key", text.c_str(), nullptr,
                                               &error, "application", "app.ovrant.dravik", nullptr);
  sodium_memzero(text.data(), text.size());
  if (error) {
    log().info("Secret Service refused the key, using the key file: {}", error->message);
    g_error_free(error);
    return false;
  }
  return stored;
}

Result<std::optional<CredentialKey>> read_key_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<CredentialKey>{};
    return make_error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  // One byte more than a key, to tell a longer file from a key.
  std::array<unsigned char, sizeof(CredentialKey) + 1> buffer{};
  ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  CredentialKey key;
  if (got != static_cast<ssize_t>(key.size())) {
    return make_error("the key file " + path.string() + " is damaged");
  }
  std::memcpy(key.data(), buffer.data(), key.size());
  sodium_memzero(buffer.data(), buffer.size());
  return std::optional<CredentialKey>{key};
}

Status write_key_file(const std::filesystem::path& path, const CredentialKey& key) {
  std::error_code created;
  std::filesystem::create_directories(path.parent_path(), created);
  if (created) return make_error("cannot create " + path.parent_path().string() + ": " + created.message());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return make_error("cannot create " + path.string() + ": " + std::strerror(errno));
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return make_error("cannot write " + path.string());
  }
  return Ok{};
}

Result<CredentialKey> load_or_make_key() {
  if (sodium_init() < 0) return make_error("libsodium cannot start");
  CredentialKey key;
  const Lookup looked_up = lookup_secret_service(key);
  if (looked_up == Lookup::Found) return key;
  Result<std::filesystem::path> folder = app_data_folder();
  if (!folder.ok()) return make_error("No data folder for the key file: " + folder.error());
  const auto key_path = *folder / kCredentialKeyFileName;
  if (looked_up == Lookup::Missing && !std::filesystem::exists(key_path)) {
    randombytes_buf(key.data(), key.size());
    if (store_in_secret_service(key)) return key;
  }
  return key_from_file(key_path);
}

}  // namespace

Result<CredentialKey> current_user_credential_key() {
  static std::mutex mutex;
  static std::optional<CredentialKey> cached;
  std::lock_guard lock(mutex);
  if (cached) return *cached;
  auto key = load_or_make_key();
  if (key) cached = *key;
  return key;
}

Result<CredentialKey> key_from_file(const std::filesystem::path& path) {
  if (sodium_init() < 0) return make_error("libsodium cannot start");
  auto existing = read_key_file(path);
  if (!existing) return make_error(existing.error());
  if (*existing) return **existing;
  CredentialKey key;
  randombytes_buf(key.data(), key.size());
  if (Status written = write_key_file(path, key); !written) {
    // Another process may have made it in the meantime.
    auto again = read_key_file(path);
    if (again && *again) return **again;
    return make_error(written.error());
  }
  return key;
}

bool is_protected_credential(std::string_view text) { return text.starts_with(kProtectedPrefix); }

std::string protect_credential(const CredentialKey& key, std::string_view plain) {
  if (sodium_init() < 0) fatal_error(log(), "libsodium cannot start");
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  return std::string(kProtectedPrefix) + to_base64(sealed.data(), sealed.size());
}

std::optional<std::string> unprotect_credential(const CredentialKey& key, std::string_view text) {
  if (!is_protected_credential(text)) return std::string(text);
  if (sodium_init() < 0) return std::nullopt;
  auto sealed = from_base64(text.substr(kProtectedPrefix.size()));
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  std::string plain(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed->data() + crypto_secretbox_NONCEBYTES,
                                 sealed->size() - crypto_secretbox_NONCEBYTES, sealed->data(),
                                 key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace dravik
