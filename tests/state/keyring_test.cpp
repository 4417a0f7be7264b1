// The credential key in a real Secret Service: gnome-keyring-daemon on a session bus of the
// test's own, which has no service files, so nothing starts by activation and the keyring
// runs exactly when the test says. Each start of the state is a process of its own
// (credentials_host), as a restart of the application is.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "state/credentials.h"
#include "state/store.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProcess;
using testing::CommandResult;

constexpr const char* kPassword = "keyring-password";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

using testing::read_file;

using testing::wait_until;

struct ConnectionFree {
  void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};

struct VariantFree {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::require_tool("gnome-keyring-daemon", "gnome-keyring"));
    ASSERT_TRUE(testing::require_tool("dbus-daemon", "dbus"));
    if (const char* display = std::getenv("DISPLAY")) saved_display_ = display;
    // Without a display any prompt fails at once instead of waiting for a user.
    ::unsetenv("DISPLAY");
    bus_.emplace(home_.root() / "bus");
    ASSERT_FALSE(bus_->address().empty()) << bus_->failure();
    const std::string& address = bus_->address();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    GError* error = nullptr;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    ASSERT_TRUE(connection_) << error->message;
  }

  void TearDown() override {
    keyring_.stop();
    connection_.reset();
    if (bus_) bus_->stop();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (saved_display_) ::setenv("DISPLAY", saved_display_->c_str(), 1);
  }

  // A call on the test's own connection; none when it failed (`why` says why).
  VariantPtr call(const char* path, const char* interface, const char* method, GVariant* args,
                  std::string* why = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.secrets", path, interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (error) {
      if (why) *why = error->message;
      g_error_free(error);
    }
    return VariantPtr(reply);
  }

  bool keyring_answers() {
    return call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                g_variant_new("(s)", "default")) != nullptr;
  }

  // The daemon unlocks (on the first start: makes) the login keyring with the password it reads.
  void start_keyring() {
    keyring_ = BackgroundProcess(
        {"sh", "-c",
         std::string("printf %s '") + kPassword +
             "' | exec gnome-keyring-daemon --unlock --components=secrets --foreground"},
        home_.root() / "keyring.out");
    ASSERT_TRUE(wait_until([&] { return keyring_answers(); }))
        << read_file(home_.root() / "keyring.out");
  }

  // The daemon started as at a login without the password: the login keyring stays locked.
  void start_keyring_locked() {
    keyring_ = BackgroundProcess({"gnome-keyring-daemon", "--components=secrets", "--foreground"},
                                 home_.root() / "keyring.out");
    ASSERT_TRUE(wait_until([&] { return keyring_answers(); }))
        << read_file(home_.root() / "keyring.out");
    ASSERT_TRUE(login_locked());
  }

  void stop_keyring() {
    keyring_.stop();
    ASSERT_TRUE(wait_until([&] { return !keyring_answers(); }));
  }

  // The keyring files the daemon keeps in the data home.
  fs::path keyrings() const { return home_.root() / "home/.local/share/keyrings"; }

  // A keyring started afresh: the daemon makes a new, empty login keyring.
  void reset_keyring() {
    stop_keyring();
    fs::rename(keyrings(), keyrings().string() + ".before");
    start_keyring();
  }

  // The keyring as it was before the reset comes back.
  void restore_keyring() {
    stop_keyring();
    fs::remove_all(keyrings());
    fs::rename(keyrings().string() + ".before", keyrings());
    start_keyring();
  }

  // As the keyring manager deletes a keyring: gone with its items, none left as the default.
  void delete_login() {
    std::string why;
    ASSERT_TRUE(call(kLogin, "org.freedesktop.Secret.Collection", "Delete", nullptr, &why)) << why;
    ASSERT_FALSE(call(kLogin, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked")));
  }

  bool login_locked() {
    VariantPtr reply = call(kLogin, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    EXPECT_TRUE(reply);
    if (!reply) return false;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    const bool locked = g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    return locked;
  }

  void lock() {
    const char* paths[] = {kLogin, nullptr};
    std::string why;
    ASSERT_TRUE(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(^ao)", paths), &why))
        << why;
    ASSERT_TRUE(login_locked());
  }

  // As the login does: the password handed to the running daemon, through a session of
  // this connection, without a prompt.
  void unlock() {
    std::string why;
    VariantPtr opened =
        call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
             g_variant_new("(sv)", "plain", g_variant_new_string("")), &why);
    ASSERT_TRUE(opened) << why;
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened.get(), "(v&o)", &output, &session);
    g_variant_unref(output);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1),
        "text/plain");
    ASSERT_TRUE(call(
        "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret), &why))
        << why;
    ASSERT_FALSE(login_locked());
  }

  // One start of the state; its output.
  std::string run_host(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_CREDENTIALS_HOST);
    CommandResult run = testing::run_command(args, std::chrono::seconds(60));
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return run.out;
  }

  fs::path data_folder() const { return app_data_folder().value(); }

  nlohmann::json stored_state() const {
    return nlohmann::json::parse(read_file(data_folder() / "app_state.json"))["app_state"];
  }

  static std::string stored_token(const nlohmann::json& state) {
    return state["account_context"]["account"]["token"].get<std::string>();
  }

  static std::string stored_api_key(const nlohmann::json& state) {
    return state["models_context"]["conversation_models"][0]["config"]["openai"]["api_key"]
        .get<std::string>();
  }

  // Signs in with the keyring answering: the key is made and kept there, not in a file.
  void sign_in() {
    const std::string out = run_host({"--sign-in", "the-token", "sk-the-key"});
    EXPECT_NE(out.find("first saved"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(data_folder() / kCredentialKeyFileName))
        << "the key belongs in the keyring";
    const std::string text = read_file(data_folder() / "app_state.json");
    EXPECT_EQ(text.find("the-token"), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-the-key"), std::string::npos) << text;
    EXPECT_TRUE(is_protected_credential(stored_token(stored_state())));
  }

  testing::TempHome home_;
  std::optional<std::string> saved_display_;
  std::optional<testing::SessionBus> bus_;
  BackgroundProcess keyring_{std::vector<std::string>{"true"}};
  std::unique_ptr<GDBusConnection, ConnectionFree> connection_;
};

TEST_F(KeyringTest, AnUnlockedKeyringKeepsTheKeyAcrossRestarts) {
  start_keyring();
  sign_in();
  const std::string out = run_host({});
  EXPECT_NE(out.find("loaded token=the-token api_key=sk-the-key"), std::string::npos) << out;
  EXPECT_EQ(out.find("error="), std::string::npos) << out;
}

// A keyring that cannot give the key (locked, not running, hung, or reset and without it) never
// costs the stored credentials: they stay sealed in the file through saves of other changes,
// the account shows signed out, the user is told, and once the keyring gives the key they open,
// without a new key ever being made.
TEST_F(KeyringTest, CredentialsWaitForAKeyringThatCannotGiveTheKey) {
  struct Row {
    const char* name;
    std::function<void()> make_unreachable;
    std::function<void()> make_reachable;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"locked", [this] { lock(); }, [this] { unlock(); }, "error=The keyring is locked"},
      // Its items stay out of sight until it is unlocked: locked, not without the key.
      {"locked since its start",
       [this] {
         stop_keyring();
         start_keyring_locked();
       },
       [this] { unlock(); }, "error=The keyring is locked"},
      {"not running", [this] { stop_keyring(); }, [this] { start_keyring(); },
       "error=The keyring is not available"},
      // A hung daemon (its process group stopped) holds every call: the start goes on after
      // the bounded wait.
      {"hung", [this] { ASSERT_EQ(::kill(-keyring_.pid(), SIGSTOP), 0); },
       [this] { ASSERT_EQ(::kill(-keyring_.pid(), SIGCONT), 0); },
       "error=The keyring is not available"},
      {"reset", [this] { reset_keyring(); }, [this] { restore_keyring(); },
       "error=The keyring no longer holds the key of your saved sign-in"},
  };
  start_keyring();
  sign_in();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const nlohmann::json before = stored_state();
    row.make_unreachable();

    BackgroundProcess host({DRAVIK_CREDENTIALS_HOST, "--change", row.name, "--wait-open"},
                           home_.root() / "host.out");
    ASSERT_TRUE(wait_until(
        [&] {
          return read_file(home_.root() / "host.out").find("first saved") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << read_file(home_.root() / "host.out");
    const std::string out = read_file(home_.root() / "host.out");
    EXPECT_NE(out.find("loaded token=(none) api_key=(none) email=(none)"), std::string::npos)
        << "signed out: " << out;
    EXPECT_NE(out.find(row.message), std::string::npos) << out;
    const nlohmann::json waiting = stored_state();
    EXPECT_EQ(waiting["input_device"], row.name) << "the rest of the state is saved";
    EXPECT_EQ(stored_token(waiting), stored_token(before)) << "written back unchanged";
    EXPECT_EQ(stored_api_key(waiting), stored_api_key(before));
    EXPECT_FALSE(fs::exists(data_folder() / kCredentialKeyFileName)) << "no new key";

    row.make_reachable();
    ASSERT_TRUE(host.wait_for_exit(std::chrono::seconds(60)))
        << read_file(home_.root() / "host.out");
    const std::string opened = read_file(home_.root() / "host.out");
    EXPECT_NE(opened.find("opened token=the-token api_key=sk-the-key email=user@example.com"),
              std::string::npos)
        << opened;
    EXPECT_EQ(opened.find("opened error="), std::string::npos) << "the error is gone once resolved";
    EXPECT_NE(opened.find("second saved"), std::string::npos) << opened;
    fs::remove(home_.root() / "host.out");

    const std::string restarted = run_host({});
    EXPECT_NE(restarted.find("loaded token=the-token api_key=sk-the-key"), std::string::npos)
        << restarted;
  }
}

// Signing in again while the keyring lacks the key leaves nothing sealed under it: only then a new
// key takes its place, and what was signed in with it opens after a restart.
TEST_F(KeyringTest, SigningInAgainAfterAKeyringResetSealsUnderANewKey) {
  start_keyring();
  sign_in();
  const std::string old_token = stored_token(stored_state());
  reset_keyring();
  const std::string out = run_host({"--sign-in", "new-token", "sk-new-key"});
  EXPECT_NE(out.find("loaded token=(none) api_key=(none) email=(none)"), std::string::npos) << out;
  std::size_t errors = 0;
  for (auto at = out.find("error="); at != std::string::npos; at = out.find("error=", at + 1))
    ++errors;
  EXPECT_EQ(errors, 1u) << "told once: " << out;
  EXPECT_NE(out.find("error=The keyring no longer holds the key"), std::string::npos) << out;
  const std::string text = read_file(data_folder() / "app_state.json");
  EXPECT_EQ(text.find("new-token"), std::string::npos) << text;
  EXPECT_TRUE(is_protected_credential(stored_token(stored_state())));
  EXPECT_NE(stored_token(stored_state()), old_token);

  const std::string restarted = run_host({});
  EXPECT_NE(restarted.find("loaded token=new-token api_key=sk-new-key"), std::string::npos)
      << restarted;
  EXPECT_EQ(restarted.find("error="), std::string::npos) << restarted;
}

// After a keyring reset a new sign-in, or a new API key, is kept although other credentials
// sealed under the lost key are still held back: each replaces what it supersedes, and what it
// does not supersede stays in the file as it was.
TEST_F(KeyringTest, ANewCredentialAfterAKeyringResetIsKeptBesideTheOnesHeldBack) {
  struct Row {
    const char* name;
    std::vector<std::string> change;
    const char* loaded;  // after the restart
    const char* error;
    bool old_token_kept;
    bool old_api_key_kept;
  };
  const std::vector<Row> rows = {
      {"sign-in",
       {"--token", "new-token"},
       "loaded token=new-token api_key=(none)",
       "error=Some of your models' API keys were sealed with a key",
       false,
       true},
      {"api key",
       {"--api-key", "sk-new-key"},
       "loaded token=(none) api_key=sk-new-key",
       "error=Your saved sign-in and API keys were sealed with a key",
       true,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start_keyring();
    sign_in();
    const nlohmann::json before = stored_state();
    reset_keyring();
    std::vector<std::string> args = row.change;
    const std::string out = run_host(args);
    EXPECT_NE(out.find("loaded token=(none) api_key=(none)"), std::string::npos) << out;
    EXPECT_NE(out.find("first saved"), std::string::npos) << out;
    const nlohmann::json after = stored_state();
    EXPECT_EQ(stored_token(after) == stored_token(before), row.old_token_kept);
    EXPECT_EQ(stored_api_key(after) == stored_api_key(before), row.old_api_key_kept);
    const std::string text = read_file(data_folder() / "app_state.json");
    EXPECT_EQ(text.find("new-token"), std::string::npos) << "sealed: " << text;
    EXPECT_EQ(text.find("sk-new-key"), std::string::npos) << "sealed: " << text;

    const std::string restarted = run_host({});
    EXPECT_NE(restarted.find(row.loaded), std::string::npos) << restarted;
    EXPECT_NE(restarted.find(row.error), std::string::npos) << restarted;
    const std::string again = run_host({});
    EXPECT_NE(again.find(row.loaded), std::string::npos) << "kept at every restart: " << again;

    stop_keyring();
    fs::remove_all(keyrings());
    fs::remove_all(keyrings().string() + ".before");
    fs::remove_all(data_folder());
  }
}

// A deleted keyring took the key with it: nothing can open what it sealed again. The person is
// told once, in those words, and a new key (in the key file, with no keyring left to keep it)
// seals what comes next; later starts are quiet and keep a new sign-in.
TEST_F(KeyringTest, ADeletedKeyringIsToldOnceAndANewKeySealsWhatComesNext) {
  start_keyring();
  sign_in();
  delete_login();

  const std::string out = run_host({});
  EXPECT_NE(out.find("loaded token=(none) api_key=(none) email=(none)"), std::string::npos) << out;
  std::size_t errors = 0;
  for (auto at = out.find("error="); at != std::string::npos; at = out.find("error=", at + 1))
    ++errors;
  EXPECT_EQ(errors, 1u) << "told once: " << out;
  EXPECT_NE(out.find("error=The keyring that kept the key of your saved sign-in and API keys was "
                     "deleted"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("A new credential key is kept in the key file"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(data_folder() / kCredentialKeyFileName));
  const nlohmann::json after = stored_state();
  EXPECT_TRUE(after["account_context"]["account"]["token"].is_null()) << "the lost sign-in goes";

  const std::string again = run_host({});
  EXPECT_NE(again.find("loaded token=(none) api_key=(none) email=(none)"), std::string::npos)
      << again;
  EXPECT_EQ(again.find("error="), std::string::npos) << "not told again: " << again;

  run_host({"--sign-in", "new-token", "sk-new-key"});
  const std::string restarted = run_host({});
  EXPECT_NE(restarted.find("loaded token=new-token api_key=sk-new-key"), std::string::npos)
      << restarted;
  EXPECT_EQ(restarted.find("error="), std::string::npos) << restarted;
}

}  // namespace
}  // namespace dravik
