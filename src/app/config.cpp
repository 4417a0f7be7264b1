/*
 * Gathers the constants of the build, the environment's overrides, the user's folders, the
 * embedded pages and icon, and the window grants into one AppContext. generate_app_context_thread
 * starts a thread that runs generate_app_context, which calls network_settings for the addresses,
 * ports and key. Text that can be malformed goes through the strict parsers and checks first, and
 * the first failure comes back as an error instead of a half-filled context. The network settings
 * must be complete before the service address and the updater's configuration, which are both
 * taken from them.
 */
#include "app/config.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/address_setting.h"
#include "app/crash_report.h"
#include "assets/page_assets.h"
#include "assets/web_asset_table.h"
#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"
#include "records/models.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

// The value is read into an unsigned wider than a port, so "65536" is seen as too large instead of
// wrapping to 0. from_chars skips no spaces and accepts no "+", and comparing `end` with the end
// of the text refuses "80a", where parsing stops early.
Result<std::uint16_t> parse_port(const std::string& text, const char* what) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
    return make_error(fmt::format("{} is not a port number: \"{}\"", what, text));
  }
  return static_cast<std::uint16_t>(value);
}

// Takes digits alone, filling the whole text. "0" passes but "01" does not, as semantic versioning
// forbids leading zeros, and a number beyond 64 bits fails through from_chars' own error.
Result<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  bool leading_zero = text.size() > 1 && text.front() == '0';
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || leading_zero) {
    return make_error(fmt::format("\"{}\" is not a version number", text));
  }
  return value;
}

// Strict decoder: no white space or line breaks, and the length must be a multiple of four. Empty
// text decodes to an empty string, which differs from the nullopt of a refusal.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      bool last_group = i + 4 == text.size();
      // Padding counts only as the third or fourth character of the last group. Once one "=" was
      // seen, a digit after it is refused, so "QQ=A" fails.
      if (c == '=' && last_group && j >= 2) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;
      v[j] = value_of(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, cut into three bytes less one for each "=". "QQ==" gives 16,
    // 16, 0, 0, so bits is 0x410000 and only the byte 0x41, "A", is kept.
    unsigned bits =
        (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

bool is_hex_digits(std::string_view text) {
  return text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

Status check_network_settings(const NetworkSettings& network) {
  if (Status s = check_url(network.service_api_base, "the service API address"); !s.ok()) return s;
  if (Status s = check_url(network.update_endpoint, "the update endpoint"); !s.ok()) return s;
  if (network.update_endpoint.find('/', network.update_endpoint.find("//") + 2) !=
      std::string::npos) {
    return make_error(fmt::format("the update endpoint must be a scheme and host only: \"{}\"",
                                  network.update_endpoint));
  }
  if (Status s = check_update_pubkey(network.update_pubkey); !s.ok()) return s;
  if (!network.crash_endpoint.empty()) {
    if (Status s = check_url(network.crash_endpoint, "the crash endpoint"); !s.ok()) return s;
  }
  if (Status s = check_url(network.model_hub, "the model hub address"); !s.ok()) return s;
  if (network.check_online_address.empty()) {
    return make_error("the address check_online tries is empty");
  }
  return Ok{};
}

// Carries the result from the thread to the caller waiting for it. It is empty until
// fill_context_slot has run, and the caller may read it only after the join.
struct ContextSlot {
  std::optional<Result<AppContext>> result;
};

// Fills the slot on every way out, since the caller dereferences it without asking. Exceptions
// become errors here because one that left the thread's function would end the process.
void fill_context_slot(ContextSlot* slot) {
  try {
    slot->result.emplace(generate_app_context());
  } catch (const std::exception& error) {
    slot->result.emplace(make_error(error.what()));
  } catch (...) {
    slot->result.emplace(make_error("an unknown exception"));
  }
}

}  // namespace

// The key is the base64 text of a minisign public key file: a comment line
// ending in the 16 hex digits of the key id, then the base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key, each line ending in a line feed.
Status check_update_pubkey(const std::string& key) {
  auto refuse = [&](const char* why) {
    return make_error(fmt::format("the update public key {}", why));
  };
  // 152 characters decode to at most 114 bytes. The key line takes 57 of them with its line feed,
  // which leaves at most 56 characters for the comment line and one for its line feed.
  if (key.size() != 152) return refuse("is not 152 base64 characters");
  std::optional<std::string> file = base64_decode(key);
  if (!file) return refuse("is not base64");
  std::string_view text = *file;
  std::size_t first_end = text.find('\n');
  // The second line feed must be the last character, so the text has exactly two lines. With a
  // single line feed the second search finds nothing and the text is refused as well.
  if (first_end == std::string_view::npos || text.back() != '\n' ||
      text.find('\n', first_end + 1) != text.size() - 1) {
    return refuse("is not a two-line minisign key file");
  }
  std::string_view comment = text.substr(0, first_end);
  // The 2 takes off both line feeds: with 114 bytes and first_end at 56, 56 characters remain.
  std::string_view encoded = text.substr(first_end + 1, text.size() - first_end - 2);
  if (encoded.size() != 56) return refuse("line is not 56 base64 characters");
  std::optional<std::string> raw = base64_decode(encoded);
  // 56 characters are 14 groups, or 42 bytes when nothing is padded: 2 for "Ed", 8 for the key id
  // and 32 for the key. A padded line decodes to fewer bytes and fails the size test.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return refuse("is not an Ed25519 minisign key");
  }
  if (comment.size() < 16 || !is_hex_digits(comment.substr(comment.size() - 16))) {
    return refuse("comment does not end in the key id");
  }
  // The comment writes the id's little-endian bytes from the last to the first.
  std::string id_hex;
  // The id is in bytes 2 to 9, read from byte 9 down: 01 02 03 04 05 06 07 08 becomes
  // "0807060504030201". The cast keeps bytes from 0x80 up from being formatted as negative
  // numbers.
  for (int i = 7; i >= 0; --i) {
    id_hex += fmt::format("{:02X}", static_cast<unsigned char>((*raw)[2 + i]));
  }
  std::string comment_id(comment.substr(comment.size() - 16));
  // id_hex is in upper case, so a comment that writes the same id in lower case must be raised to
  // match.
  for (char& c : comment_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (comment_id != id_hex) return refuse("comment names another key id");
  return Ok{};
}

// Cuts the optional parts off the end first, then reads the three numbers from what is left.
// "1.2.3-rc.1+b-5" gives build metadata "b-5", pre-release "rc.1" and the numbers 1, 2 and 3. The
// "+" has to be cut before the "-" is looked for, because build metadata may itself hold a dash.
Result<SemanticVersion> parse_semantic_version(const std::string& text) {
  std::string_view rest = text;
  SemanticVersion version;
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (version.build_metadata.empty()) return make_error("empty build metadata in " + text);
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (version.pre_release.empty()) return make_error("empty pre-release part in " + text);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return make_error(fmt::format("\"{}\" is not major.minor.patch", text));
    }
    Result<std::uint64_t> number = parse_number(rest.substr(0, dot));
    if (!number.ok()) return make_error(number.error());
    *parts[i] = *number;
    rest = last ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

// Collects the texts, parses the two ports, and checks the addresses and the key last, so a caller
// gets either settings that passed every check or the first error.
Result<NetworkSettings> network_settings() {
  NetworkSettings network;
  network.service_api_base = setting("DRAVIK_SERVICE_API_URL", DRAVIK_DEFAULT_SERVICE_API_URL);
  network.update_endpoint = setting("DRAVIK_UPDATE_ENDPOINT", DRAVIK_DEFAULT_UPDATE_ENDPOINT);
  // A key is no address: only the build sets it, no environment replaces it.
  network.update_pubkey = DRAVIK_DEFAULT_UPDATE_PUBKEY;
  network.crash_endpoint = setting("DRAVIK_CRASH_ENDPOINT", DRAVIK_DEFAULT_CRASH_ENDPOINT);
  network.model_hub = setting("DRAVIK_MODEL_HUB_URL", DRAVIK_DEFAULT_MODEL_HUB_URL);
  network.check_online_address =
      setting("DRAVIK_CHECK_ONLINE_ADDRESS", DRAVIK_DEFAULT_CHECK_ONLINE_ADDRESS);
  Result<std::uint16_t> llm_port =
      parse_port(setting("DRAVIK_LOCAL_LLM_PORT", DRAVIK_DEFAULT_LOCAL_LLM_PORT),
                 "the local model server port");
  if (!llm_port.ok()) return make_error(llm_port.error());
  network.local_llm_port = *llm_port;
  Result<std::uint16_t> online_port =
      parse_port(setting("DRAVIK_CHECK_ONLINE_PORT", DRAVIK_DEFAULT_CHECK_ONLINE_PORT),
                 "the check_online port");
  if (!online_port.ok()) return make_error(online_port.error());
  network.check_online_port = *online_port;
  if (Status s = check_network_settings(network); !s.ok()) return make_error(s.error());
  return network;
}

fs::path resource_dir() {
  // An installed copy keeps its resources under its prefix, beside its bin/ folder; a build
  // runs with those of its source tree.
  std::error_code error;
  // For an executable at /usr/bin/dravik the two parent_path calls give /usr, so the folder is
  // /usr/share followed by the identifier.
  fs::path installed = fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() /
                       "share" / kAppIdentifier;
  // The icon file stands as the sign of an installed copy. When the link could not be read,
  // `installed` is only a relative path, and testing `error` first keeps it from being looked up
  // in the working directory.
  bool is_installed = !error && fs::exists(installed / "icons" / "icon.png", error);
  return setting("DRAVIK_RESOURCE_DIR",
                 is_installed ? installed.c_str() : DRAVIK_DEFAULT_RESOURCE_DIR);
}

Result<AppContext> generate_app_context() {
  AppContext context;
  context.product_name = kProductName;
  context.version = kAppVersion;
  context.identifier = kAppIdentifier;

  context.build.dev_url = "http://localhost:1420/";
  if (Status dev = check_url(context.build.dev_url, "the development server address"); !dev.ok()) {
    return make_error(dev.error());
  }
  context.build.frontend_dist = "../dist";
  context.bundle.icon = {
      "icons/white/Favicons/favicon-32x32.png",
      "icons/white/Favicons/favicon-64x64.png",
      "icons/white/Favicons/favicon-128x128.png",
      "icons/white/Favicons/favicon-310x310.png",
      "icons/icon.png",
      "icons/icon.icns",
      "icons/icon.ico",
  };
  context.app.security.csp = kContentSecurityPolicy;

  // Fetched before the steps below because the service address and the updater entry copy from it.
  Result<NetworkSettings> network = network_settings();
  if (!network.ok()) return make_error(network.error());
  context.network = *network;
  // The one source of the address: the built-in conversation models and the service
  // transcription take it from here.
  set_service_api_base_url(context.network.service_api_base);

  context.plugins.emplace(
      "updater",
      nlohmann::json{{"endpoints", nlohmann::json::array(
                                       {context.network.update_endpoint + kUpdatePathTemplate})},
                     {"pubkey", context.network.update_pubkey}});

  Result<AppFolders> folders = app_folders(context.identifier);
  if (!folders.ok()) return make_error(folders.error());
  context.folders = *folders;

  Result<assets::WebAssetTable> table = assets::WebAssetTable::embedded();
  if (!table.ok()) return make_error(table.error());
  context.assets = assets::asset_provider(*table);

  Result<SemanticVersion> version = parse_semantic_version(context.version);
  if (!version.ok()) return make_error(version.error());
  context.package.name = context.product_name;
  context.package.version = *version;
  context.package.authors = "you";
  context.package.description = "A voice dictation and voice assistant app";
  context.package.crate_name = "dravik";

  // Four bytes a pixel make 256 x 256 x 4 = 262144 bytes. The context keeps this view and not a
  // copy, so the pixels must outlive it.
  std::string_view pixels = assets::window_icon_pixels();
  if (pixels.size() != std::size_t{assets::kWindowIconSide} * assets::kWindowIconSide * 4) {
    return make_error("the default window icon is not 256 x 256 RGBA pixels");
  }
  context.default_window_icon = {assets::kWindowIconSide, assets::kWindowIconSide, pixels};

  context.authority = window_grants();
  return context;
}

// The thread writes into a slot on this function's stack, so the join has to come before the slot
// is read or the function returns. After it the slot is sure to hold a result, be it a context or
// an error.
Result<AppContext> generate_app_context_thread() {
  ContextSlot slot;
  Result<OptionedThread> thread = launch_thread(ThreadOptions{.stack_bytes = 8 * 1024 * 1024},
                                                [&slot] { fill_context_slot(&slot); });
  if (!thread.ok()) fatal_error(app_log(), "unable to create thread with 8MiB stack");
  thread->join();
  return std::move(*slot.result);
}

}  // namespace dravik
