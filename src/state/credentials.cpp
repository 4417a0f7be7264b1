#include "state/credentials.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"
#include "state/store.h"

namespace dravik {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "app.ovrant.dravik.CredentialKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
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

// A keyring that does not answer within this long counts as unavailable: a
// slow or hung bus must not hold up the start.
constexpr std::chrono::seconds kSecretServiceWait{5};

template <class T>
struct GObjectFree {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree<T>>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GHashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct SecretValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// Runs `call` on a thread of its own and cancels its bus calls once the wait
// is over; libsecret's calls return at once when cancelled.
template <class F>
auto with_bounded_wait(F call) -> decltype(call(static_cast<GCancellable*>(nullptr))) {
  using Answer = decltype(call(static_cast<GCancellable*>(nullptr)));
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  std::packaged_task<Answer()> task([&] { return call(cancellable.get()); });
  std::future<Answer> answer = task.get_future();
  Result<std::thread> worker = launch_thread([&task] { task(); });
  if (!worker) {
    // Without a thread to bound it, the call runs here and is waited for whole.
    state_log().warn("Cannot bound the Secret Service call: {}", worker.error());
    task();
    return answer.get();
  }
  if (answer.wait_for(kSecretServiceWait) == std::future_status::timeout) {
    g_cancellable_cancel(cancellable.get());
  }
  worker->join();
  return answer.get();
}

// NoKeyring: the service answers, but keeps neither the key nor a default keyring, and none of
// its keyrings is locked: the keyring that kept the key was deleted, and the key with it.
enum class SecretLookup { Found, Locked, Missing, NoKeyring, Unavailable };

struct SecretAnswer {
  SecretLookup outcome = SecretLookup::Unavailable;
  CredentialKey key{};
  std::string detail;
};

std::string error_text(const GErrorPtr& error) {
  if (!error) return "no answer";
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return "no answer within " + std::to_string(kSecretServiceWait.count()) + " s";
  }
  return error->message;
}

// The service on the session bus; none (and why) without one. Without a bus
// address libsecret would try to launch a bus of its own.
GObjectPtr<SecretService> secret_service(GCancellable* cancellable, std::string& why) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    why = "no session bus";
    return nullptr;
  }
  GError* raw = nullptr;
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &raw));
  GErrorPtr error(raw);
  if (!service) why = error_text(error);
  return service;
}

std::unique_ptr<GHashTable, GHashTableFree> key_attributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"),
                      const_cast<char*>("app.ovrant.dravik"));
  return std::unique_ptr<GHashTable, GHashTableFree>(attributes);
}

// Searches without unlocking, so that a locked item is told from a missing
// one and no unlock prompt is ever shown.
SecretAnswer lookup_secret_service(GCancellable* cancellable) {
  SecretAnswer answer;
  auto service = secret_service(cancellable, answer.detail);
  if (!service) return answer;
  GError* raw = nullptr;
  std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
      service.get(), key_schema(), key_attributes().get(), SECRET_SEARCH_ALL, cancellable, &raw));
  if (GErrorPtr error(raw); error) {
    answer.detail = error_text(error);
    return answer;
  }
  if (!items) {
    // A keyring that was locked when its daemon started shows none of its items until it is
    // unlocked: the key may be in it, so it counts as locked, not as missing.
    if (!secret_service_load_collections_sync(service.get(), cancellable, &raw)) {
      answer.detail = error_text(GErrorPtr(raw));
      return answer;
    }
    std::unique_ptr<GList, ItemListFree> collections(secret_service_get_collections(service.get()));
    for (GList* at = collections.get(); at; at = at->next) {
      if (secret_collection_get_locked(static_cast<SecretCollection*>(at->data))) {
        return {SecretLookup::Locked, {}, "a keyring that may hold the key is locked"};
      }
    }
    // The key is only ever kept in the default keyring.
    GObjectPtr<SecretCollection> keyring(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw));
    if (GErrorPtr error(raw); error) {
      answer.detail = error_text(error);
      return answer;
    }
    answer.outcome = keyring ? SecretLookup::Missing : SecretLookup::NoKeyring;
    if (!keyring) answer.detail = "the keyring that kept the credential key was deleted";
    return answer;
  }
  for (GList* at = items.get(); at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) continue;
    if (!secret_item_load_secret_sync(item, cancellable, &raw)) {
      answer.detail = error_text(GErrorPtr(raw));
      return answer;
    }
    std::unique_ptr<SecretValue, SecretValueFree> value(secret_item_get_secret(item));
    std::optional<CredentialKey> key;
    if (value) {
      gsize size = 0;
      const gchar* text = secret_value_get(value.get(), &size);
      key = key_from_base64(std::string_view(text, size));
    }
    if (!key) {
      // Never replaced by a new key: it sealed the stored values, and it may be mended.
      answer.detail = "the key in the keyring is damaged";
      return answer;
    }
    return {SecretLookup::Found, *key, {}};
  }
  return {SecretLookup::Locked, {}, "the keyring holding the key is locked"};
}

// Only into an unlocked default collection: creating or unlocking one would
// prompt the user.
bool store_in_secret_service(const CredentialKey& key, GCancellable* cancellable) {
  std::string why;
  auto service = secret_service(cancellable, why);
  if (!service) {
    state_log().info("No Secret Service for the key, using the key file: {}", why);
    return false;
  }
  GError* raw = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw));
  GErrorPtr error(raw);
  if (!collection || secret_collection_get_locked(collection.get())) {
    state_log().info("No unlocked default keyring for the key, using the key file{}{}",
                     error ? ": " : "", error ? error_text(error) : "");
    return false;
  }
  std::string text = to_base64(key.data(), key.size());
  std::unique_ptr<SecretValue, SecretValueFree> value(
      secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain"));
  sodium_memzero(text.data(), text.size());
  GObjectPtr<SecretItem> item(secret_item_create_sync(
      collection.get(), key_schema(), key_attributes().get(), "Dravik credential key", value.get(),
      SECRET_ITEM_CREATE_NONE, cancellable, &raw));
  if (!item) {
    state_log().info("Secret Service refused the key, using the key file: {}",
                     error_text(GErrorPtr(raw)));
    return false;
  }
  return true;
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
  if (created)
    return make_error("cannot create " + path.parent_path().string() + ": " + created.message());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return make_error("cannot create " + path.string() + ": " + std::strerror(errno));
  bool ok =
      ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return make_error("cannot write " + path.string());
  }
  return Ok{};
}

CredentialKey new_key() {
  CredentialKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

// When a new key may be made in place of one that cannot be found.
enum class NewKey {
  OnlyIfNoneCanExist,  // nothing sealed is stored, and no keyring holds a key out of reach
  InPlaceOfMissing,    // nothing sealed under the missing key is left
};

CredentialKeyLookup find_or_make_key(bool sealed_values_stored, NewKey rule) {
  if (sodium_init() < 0) fatal_error(state_log(), "libsodium cannot start");
  Result<std::filesystem::path> folder = app_data_folder();
  if (!folder.ok()) {
    return MissingKey{KeyTrouble::KeyFileUnreadable, "no data folder: " + folder.error()};
  }
  const auto key_path = *folder / kCredentialKeyFileName;
  // A key file is made only for a new key the keyring could not take: then it holds the key.
  auto from_file = read_key_file(key_path);
  if (!from_file) return MissingKey{KeyTrouble::KeyFileUnreadable, from_file.error()};
  if (*from_file) return **from_file;

  const SecretAnswer answer = with_bounded_wait(lookup_secret_service);
  // libsecret keeps the service it reached: one that went away (a keyring daemon that restarted)
  // would answer every later look with its old bus name, and the items it holds of a keyring
  // that was locked go on saying so after the keyring is unlocked.
  if (answer.outcome == SecretLookup::Unavailable || answer.outcome == SecretLookup::Locked) {
    secret_service_disconnect();
  }
  const bool replacing = rule == NewKey::InPlaceOfMissing;
  switch (answer.outcome) {
    case SecretLookup::Found:
      return answer.key;
    case SecretLookup::Locked:
      if (!replacing) return MissingKey{KeyTrouble::KeyringLocked, answer.detail};
      break;
    case SecretLookup::Unavailable:
      if (sealed_values_stored && !replacing) {
        return MissingKey{KeyTrouble::KeyringUnavailable, answer.detail};
      }
      state_log().info(
          "Secret Service unavailable ({}) and nothing sealed needs its key: a new key in the key "
          "file",
          answer.detail);
      break;
    case SecretLookup::Missing:
      // A keyring that was reset: what it held may come back with it.
      if (sealed_values_stored && !replacing) {
        return MissingKey{KeyTrouble::KeyringHasNoKey, "the keyring holds no credential key"};
      }
      break;
    case SecretLookup::NoKeyring:
      if (sealed_values_stored && !replacing) {
        return MissingKey{KeyTrouble::KeyringDeleted, answer.detail};
      }
      break;
  }
  if (replacing) state_log().warn("A new credential key replaces the one that cannot be had");
  const CredentialKey key = new_key();
  if (answer.outcome == SecretLookup::Missing && with_bounded_wait([&](GCancellable* cancellable) {
        return store_in_secret_service(key, cancellable);
      })) {
    state_log().info("A new credential key is kept in the keyring");
    return key;
  }
  auto made = key_from_file(key_path);
  if (!made) return MissingKey{KeyTrouble::KeyFileUnreadable, made.error()};
  state_log().info("A new credential key is kept in the key file {}", key_path.string());
  return *made;
}

// The one answer of the process; a MissingKey stays until a retry finds the key.
struct KeyCache {
  std::mutex mutex;
  std::optional<CredentialKeyLookup> answer;
  bool sealed_values_stored = false;
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

const CredentialKeyLookup& look_up(KeyCache& cache, NewKey rule = NewKey::OnlyIfNoneCanExist) {
  cache.answer = find_or_make_key(cache.sealed_values_stored, rule);
  if (const auto* missing = std::get_if<MissingKey>(&*cache.answer)) {
    state_log().warn("The credential key cannot be had now: {}", missing->detail);
  }
  return *cache.answer;
}

}  // namespace

CredentialKeyLookup current_user_credential_key(bool sealed_values_stored) {
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.answer) return *cache.answer;
  cache.sealed_values_stored = sealed_values_stored;
  return look_up(cache);
}

CredentialKeyLookup retry_current_user_credential_key() {
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.answer && std::holds_alternative<CredentialKey>(*cache.answer)) return *cache.answer;
  return look_up(cache);
}

CredentialKeyLookup replace_missing_credential_key() {
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.answer && std::holds_alternative<CredentialKey>(*cache.answer)) return *cache.answer;
  return look_up(cache, NewKey::InPlaceOfMissing);
}

std::string missing_key_message(KeyTrouble trouble) {
  switch (trouble) {
    case KeyTrouble::KeyringLocked:
      return "The keyring is locked, so your saved sign-in and API keys could not be opened. "
             "They are kept: unlock the keyring (in your keyring manager, or by logging in "
             "again) and Dravik carries on signed in.";
    case KeyTrouble::KeyringUnavailable:
      return "The keyring is not available, so your saved sign-in and API keys could not be "
             "opened. They are kept: start the Secret Service (gnome-keyring or another keyring "
             "of your desktop) and Dravik carries on signed in.";
    case KeyTrouble::KeyFileUnreadable:
      return "The credential key file cannot be read, so your saved sign-in and API keys could "
             "not be opened. They are kept, and Dravik will try again.";
    case KeyTrouble::KeyringHasNoKey:
      return "The keyring no longer holds the key of your saved sign-in and API keys, so you are "
             "signed out. Please sign in again, and enter your models' API keys again. The old "
             "ones are kept in case the keyring gets its key back.";
    case KeyTrouble::KeyringDeleted:
      return "The keyring that kept the key of your saved sign-in and API keys was deleted, so "
             "they cannot be opened any more and you are signed out. Please sign in again, and "
             "enter your models' API keys again.";
    case KeyTrouble::SealedWithAnotherKey:
      return "Your saved sign-in and API keys were sealed with a key this user does not have, so "
             "you are signed out. Please sign in again, and enter your models' API keys again.";
  }
  return {};
}

Result<CredentialKey> key_from_file(const std::filesystem::path& path) {
  if (sodium_init() < 0) return make_error("libsodium cannot start");
  auto existing = read_key_file(path);
  if (!existing) return make_error(existing.error());
  if (*existing) return **existing;
  const CredentialKey key = new_key();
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
  if (sodium_init() < 0) fatal_error(state_log(), "libsodium cannot start");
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
