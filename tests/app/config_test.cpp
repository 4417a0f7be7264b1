// The build-time configuration: the fixed identity, the updater's entry, the
// environment overrides and the refusal of settings that do not parse.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/config.h"
#include "records/models.h"
#include "support/temp_home.h"

namespace dravik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sets one variable for the life of the object.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the string literals
  // used here do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again and not set to an empty text, since the two can
    // mean different things to the code that reads them.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A key made by `minisign -G` whose secret half was thrown away.
constexpr const char* kOtherKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDUzRjkzQTM1OUUxODUzQwpSV1E4aGVGWm81TS8x"
    "YVBEbWZGb1pDQzV0R3lTYjBtWmw3Qy9JLzdRYlFaSDBzVG1UeGV1OWk3Ygo=";

TEST(AppContext, HoldsTheBuildsIdentityAndTheUpdaterEntryOnly) {
  // Made before the context, because the folders are worked out from the environment at that
  // moment. The folder checks below expect paths under this home.
  testing::TempHome home;
  Result<AppContext> context = generate_app_context();
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->product_name, "Dravik");
  EXPECT_EQ(context->identifier, "app.ovrant.dravik");
  EXPECT_EQ(context->version, "0.2.9");
  EXPECT_EQ(context->package.name, "Dravik");
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 2, 9, "", ""}));
  EXPECT_EQ(context->package.crate_name, "dravik");
  ASSERT_EQ(context->plugins.size(), 1u);
  const nlohmann::json& updater = context->plugins.at("updater");
  // Two entries, the endpoints and the public key, both checked below. A third one fails here,
  // which keeps the updater's entry from growing unnoticed.
  EXPECT_EQ(updater.size(), 2u);
  // The placeholders stay literal until the updater fills them.
  EXPECT_EQ(
      updater["endpoints"],
      nlohmann::json::array({context->network.update_endpoint +
                             "/update/ovrant/dravik/{{target}}-{{arch}}/{{current_version}}"}));
  // The length that check_update_pubkey asks of a key.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(context->folders.data, home.root() / "home/.local/share/app.ovrant.dravik");
  EXPECT_EQ(context->folders.cache, home.root() / "home/.cache/app.ovrant.dravik");
  EXPECT_EQ(context->folders.config, home.root() / "home/.config/app.ovrant.dravik");
  // The logs lie inside the data folder, not beside it.
  EXPECT_EQ(context->folders.log, home.root() / "home/.local/share/app.ovrant.dravik/logs");
  EXPECT_TRUE(context->network.crash_endpoint.empty()) << "no build sets a crash endpoint";
}

TEST(AppContext, HoldsTheSecurityBundleAndBuildSettingsAndTheWindowIcon) {
  testing::TempHome home;
  Result<AppContext> context = generate_app_context();
  ASSERT_TRUE(context.ok()) << context.error();
  const AppConfig& app = context->app;
  EXPECT_TRUE(app.windows.empty()) << "no window opens by itself";
  EXPECT_FALSE(app.tray_icon);
  EXPECT_FALSE(app.global_page_api);
  const SecurityConfig& security = app.security;
  // Every page is sent with the policy: no inline script, no frames, no objects,
  // connections to its own origin only.
  ASSERT_TRUE(security.csp);
  // The semicolon after 'self' is part of the search. It pins the end of the source list, so
  // "script-src 'self' https:;" would not match, while a search without the semicolon would accept
  // it.
  for (const char* directive :
       {"script-src 'self';", "frame-src 'none'", "object-src 'none'", "connect-src 'self';"}) {
    EXPECT_THAT(*security.csp, HasSubstr(directive));
  }
  EXPECT_THAT(*security.csp, Not(HasSubstr("unsafe-eval")));
  EXPECT_FALSE(security.dev_csp);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(security.asset_protocol.enabled);
  EXPECT_TRUE(security.asset_protocol.scope.empty());
  EXPECT_EQ(security.pattern, IpcPattern::Direct);
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_FALSE(security.headers);

  EXPECT_EQ(context->build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(context->build.frontend_dist, "../dist");
  EXPECT_TRUE(context->bundle.active);
  EXPECT_EQ(
      context->bundle.icon,
      (std::vector<std::string>{
          "icons/white/Favicons/favicon-32x32.png", "icons/white/Favicons/favicon-64x64.png",
          "icons/white/Favicons/favicon-128x128.png", "icons/white/Favicons/favicon-310x310.png",
          "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(context->package.authors, "you");

  const WindowIcon& icon = context->default_window_icon;
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  // 256 x 256 pixels at 4 bytes each make 262144.
  ASSERT_EQ(icon.rgba.size(), 262144u);
  bool drawn = false;
  // Starts at 3 and steps by 4 to visit the alpha byte of each pixel. One value other than zero is
  // enough to show that something is drawn.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) drawn = drawn || icon.rgba[i] != 0;
  EXPECT_TRUE(drawn) << "the icon is all transparent";

  // The exact count is pinned, so adding or removing a grant has to be matched here.
  EXPECT_EQ(context->authority.grants.size(), 129u);
}

TEST(AppContext, RunsOnItsOwnThread) {
  testing::TempHome home;
  // The variant that builds the context on another thread must hand its result back to the caller;
  // the refusal table below uses the same function for errors.
  Result<AppContext> context = generate_app_context_thread();
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->identifier, "app.ovrant.dravik");
}

// The key the build set, read with no variable around.
std::string built_update_key() {
  // Settings that cannot be read give an empty text here, as this helper has no way to stop the
  // test.
  Result<NetworkSettings> settings = network_settings();
  return settings.ok() ? settings->update_pubkey : std::string();
}

TEST(AppContext, EveryAddressFollowsItsVariable) {
  testing::TempHome home;
  ScopedEnv api("DRAVIK_SERVICE_API_URL", "http://127.0.0.1:4000/api");
  ScopedEnv update("DRAVIK_UPDATE_ENDPOINT", "http://127.0.0.1:4001");
  ScopedEnv key("DRAVIK_UPDATE_PUBKEY", kOtherKey);
  ScopedEnv crash("DRAVIK_CRASH_ENDPOINT", "http://localhost:4002/crash");
  ScopedEnv hub("DRAVIK_MODEL_HUB_URL", "http://[::1]:4003");
  ScopedEnv llm("DRAVIK_LOCAL_LLM_PORT", "4004");
  ScopedEnv online("DRAVIK_CHECK_ONLINE_ADDRESS", "127.0.0.1");
  ScopedEnv online_port("DRAVIK_CHECK_ONLINE_PORT", "4005");
  Result<AppContext> context = generate_app_context();
  ASSERT_TRUE(context.ok()) << context.error();
  const NetworkSettings& n = context->network;
  EXPECT_EQ(n.service_api_base, "http://127.0.0.1:4000/api");
  EXPECT_EQ(n.update_endpoint, "http://127.0.0.1:4001");
  EXPECT_EQ(n.update_pubkey, built_update_key()) << "a key is a build setting, not an address";
  EXPECT_EQ(n.crash_endpoint, "http://localhost:4002/crash");
  EXPECT_EQ(n.model_hub, "http://[::1]:4003");
  EXPECT_EQ(n.local_llm_port, 4004);
  EXPECT_EQ(n.check_online_address, "127.0.0.1");
  EXPECT_EQ(n.check_online_port, 4005);
  // The updater's entry is built from the overridden address with the fixed path behind it, so
  // changing the variable moves the updater as well.
  EXPECT_EQ(context->plugins.at("updater")["endpoints"][0],
            "http://127.0.0.1:4001/update/ovrant/dravik/{{target}}-{{arch}}/{{current_version}}");
}

// The configuration is the one source of the service API address: the built-in conversation
// models and the service transcription keep what it read at the start, whatever the
// environment says later.
TEST(AppContext, TheRecordsTakeTheServiceAddressFromIt) {
  testing::TempHome home;
  {
    // The variable lives only in this block. The checks after it run with the earlier environment
    // restored, so they pass only if the address was kept when the context was built.
    ScopedEnv api("DRAVIK_SERVICE_API_URL", "http://127.0.0.1:4010/api");
    Result<AppContext> context = generate_app_context();
    ASSERT_TRUE(context.ok()) << context.error();
  }
  EXPECT_EQ(service_api_base_url(), "http://127.0.0.1:4010/api");
  for (const ConversationModel& model : default_models_context().conversation_models) {
    // The models use the same base with "/v1" appended. std::get throws if a built-in model has
    // another kind of configuration, which would also fail the test.
    EXPECT_EQ(std::get<model_config::OpenAi>(model.config).url, "http://127.0.0.1:4010/api/v1")
        << model.model;
  }
}

// One variable, a value it must not accept, and a part of the message expected in return.
struct RefusedSetting {
  const char* variable;
  const char* value;
  const char* error;
};

class AppContextRefuses : public ::testing::TestWithParam<RefusedSetting> {};

TEST_P(AppContextRefuses, ASettingThatDoesNotParse) {
  testing::TempHome home;
  // Set before the context's thread starts, so the environment does not change while that thread
  // reads it.
  ScopedEnv bad(GetParam().variable, GetParam().value);
  Result<AppContext> context = generate_app_context_thread();
  // Must hold before error() is read, since a result that succeeded has no message to check.
  ASSERT_FALSE(context.ok());
  EXPECT_THAT(context.error(), HasSubstr(GetParam().error));
}

// The update endpoint may have no path because the updater's own "/update/..." is appended to it.
// "50x1" shows that a number must be read to its end and not stop at 50, and 70000 lies above
// 65535, the highest port.
INSTANTIATE_TEST_SUITE_P(
    Table, AppContextRefuses,
    ::testing::Values(
        // Tokens and update checks never travel unencrypted to another machine.
        RefusedSetting{"DRAVIK_SERVICE_API_URL", "http://example.com/api", "must use https"},
        RefusedSetting{"DRAVIK_SERVICE_API_URL", "ftp://127.0.0.1/", "must be an http(s) address"},
        RefusedSetting{"DRAVIK_SERVICE_API_URL", "https://user@example.com/", "has no host"},
        RefusedSetting{"DRAVIK_UPDATE_ENDPOINT", "http://10.0.0.1", "must use https"},
        RefusedSetting{"DRAVIK_UPDATE_ENDPOINT", "https://example.com/update",
                       "scheme and host only"},
        RefusedSetting{"DRAVIK_CRASH_ENDPOINT", "http://example.com/crash", "must use https"},
        RefusedSetting{"DRAVIK_MODEL_HUB_URL", "https://", "has no host"},
        RefusedSetting{"DRAVIK_LOCAL_LLM_PORT", "50x1", "not a port number"},
        RefusedSetting{"DRAVIK_CHECK_ONLINE_PORT", "70000", "not a port number"}));

struct KeyRow {
  const char* key;
  const char* error;
};

TEST(UpdateKey, OnlyAMinisignPublicKeyIsTaken) {
  EXPECT_TRUE(check_update_pubkey(built_update_key()).ok());
  // The rows fail one step later each time: the first has the wrong length, the second has the
  // length but not the alphabet, and the third is well formed but disagrees with itself about the
  // key id. Keep a new row faulty in one respect only, or an earlier step may answer for it.
  const KeyRow rows[] = {
      KeyRow{"c2hvcnQ=", "not 152 base64 characters"},
      // 152 characters, but not base64.
      KeyRow{"!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"
             "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
             "is not base64"},
      // The real key with its id in the comment changed: "D53F..." becomes "D54F...".
      KeyRow{"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDU0Rjkz"
             "QTM1OUUxODUzQwpSV1E4aGVGWm81TS8xYVBEbWZGb1pDQzV0R3lTYjBtWmw3Qy9JLzdRYlFaSDBzVG1UeGV1O"
             "Wk3Ygo=",
             "names another key id"},
  };
  for (const KeyRow& row : rows) {
    Status checked = check_update_pubkey(row.key);
    ASSERT_FALSE(checked.ok()) << row.key;
    EXPECT_THAT(checked.error(), HasSubstr(row.error));
  }
}

// No expected version means that the text must be refused.
struct VersionRow {
  const char* text;
  std::optional<SemanticVersion> expected;
};

// The refused rows cover too few parts, too many parts, a leading zero, a part that is not a
// number, and a hyphen with no pre-release after it. The second accepted row shows where the last
// two fields come from: "beta.1" after the hyphen and "build.5" after the plus sign.
TEST(SemanticVersionText, ParsesOnlyMajorMinorPatch) {
  const VersionRow rows[] = {
      {"0.2.9", SemanticVersion{0, 2, 9, "", ""}},
      {"1.10.0-beta.1+build.5", SemanticVersion{1, 10, 0, "beta.1", "build.5"}},
      {"0.2", std::nullopt},
      {"0.2.9.1", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3-", std::nullopt},
  };
  for (const VersionRow& row : rows) {
    Result<SemanticVersion> version = parse_semantic_version(row.text);
    // The two branches keep a refused text from being dereferenced: the version is read only after
    // the assertion that parsing succeeded.
    if (row.expected) {
      ASSERT_TRUE(version.ok()) << row.text << ": " << version.error();
      EXPECT_EQ(*version, *row.expected) << row.text;
    } else {
      EXPECT_FALSE(version.ok()) << row.text;
    }
  }
}

}  // namespace
}  // namespace dravik
