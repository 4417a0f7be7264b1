#pragma once

// The build-time configuration: what is fixed for a build of Dravik (its
// identity, folders, the update endpoint and the key that signs updates, and
// every network address the program talks to). Each address is a build
// setting that an environment variable overrides, so tests point them all at
// 127.0.0.1.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/window_grants.h"
#include "base/result.h"
#include "platform/app_folders.h"
#include "platform/gtk/webview_assets.h"

namespace dravik {

inline constexpr const char* kProductName = "Dravik";
inline constexpr const char* kAppVersion = "0.2.9";
// The updater fills the three placeholders when it checks.
inline constexpr const char* kUpdatePathTemplate =
    "/update/ovrant/dravik/{{target}}-{{arch}}/{{current_version}}";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

Result<SemanticVersion> parse_semantic_version(const std::string& text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the lower-case package name
};

// The folder the recordings are written to and the pages read them from: the
// application cache folder's "audio".
inline std::filesystem::path recordings_folder(const std::filesystem::path& app_cache) {
  return app_cache / "audio";
}

// Every address the program reaches. The variable that overrides each is
// named beside it.
struct NetworkSettings {
  std::string service_api_base;  // DRAVIK_SERVICE_API_URL
  std::string update_endpoint;   // DRAVIK_UPDATE_ENDPOINT (scheme and host; the path is fixed)
  std::string update_pubkey;   // the build's DRAVIK_UPDATE_PUBKEY only (base64 of a minisign public
                               // key file)
  std::string crash_endpoint;  // DRAVIK_CRASH_ENDPOINT; empty: crash reports stay on disk
  std::string model_hub;       // DRAVIK_MODEL_HUB_URL
  std::uint16_t local_llm_port = 0;     // DRAVIK_LOCAL_LLM_PORT
  std::string check_online_address;     // DRAVIK_CHECK_ONLINE_ADDRESS
  std::uint16_t check_online_port = 0;  // DRAVIK_CHECK_ONLINE_PORT
};

// The settings as built into this executable, each replaced by its variable
// when that is set and not empty; fails when one does not parse (an address
// that is not https, or plain http to another machine; a port that is not a
// number; a key that is not a minisign Ed25519 public key).
Result<NetworkSettings> network_settings();

// The update key is the base64 text of a minisign public key file: a comment
// line ending in the 16 hex digits of the key id, then the base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key. Refuses any other text.
Status check_update_pubkey(const std::string& key);

// Where the application's resource files ("icons/icon.png") are:
// DRAVIK_RESOURCE_DIR, else the folder fixed at build time.
std::filesystem::path resource_dir();

// The policy every page is sent with, in its header: scripts only from the
// app's own files (no inline script), connections only to its own scheme, no
// frames and no plug-in objects; recordings play from in-page (blob) addresses.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self'; connect-src 'self'; "
    "frame-src 'none'; object-src 'none'";

enum class IpcPattern { Direct, Isolation };

// Local files through the shell's own file scheme: off.
struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocolConfig asset_protocol;
  IpcPattern pattern = IpcPattern::Direct;
  std::vector<std::string> capabilities;  // empty: the grants built in are the ones
  std::optional<std::map<std::string, std::string>> headers;
};

struct AppConfig {
  // Windows the shell opens by itself: none, the program makes each when needed.
  std::vector<std::string> windows;
  std::optional<std::string> tray_icon;  // the program builds its tray itself
  bool global_page_api = false;          // the pages reach the shell only through their own modules
  SecurityConfig security;
};

struct BuildConfig {
  std::string dev_url;                  // development builds load the pages from here
  std::filesystem::path frontend_dist;  // where the build takes the pages from
};

// Packaging only; nothing reads it at run time.
struct BundleConfig {
  bool active = true;
  std::vector<std::string> icon;
};

// The icon of every window that sets none of its own: 256 x 256 RGBA, rows from
// the top, kept in the executable as it is.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string_view rgba;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  // The plug-ins' own configuration: exactly one entry, "updater", holding
  // {"endpoints": [template], "pubkey": key}.
  std::map<std::string, nlohmann::json> plugins;
  PackageInfo package;
  AppFolders folders;
  NetworkSettings network;
  WindowIcon default_window_icon;
  // The pages served to the windows. No window exists until the program opens one.
  platform::AssetProvider assets;
  // What the pages may call.
  RuntimeAuthority authority;
};

// Assembles the context from the constants of the build and the environment's
// overrides; fails when one of them does not parse.
Result<AppContext> generate_app_context();

// Runs generate_app_context on a thread of its own with an 8 MiB stack and
// waits for it. A thread that cannot be created is fatal.
Result<AppContext> generate_app_context_thread();

}  // namespace dravik
