#pragma once

// The self-update facility: asks the update endpoint for the newest signed release, downloads
// its package into memory with progress, and verifies it against the key built into this
// executable before anything touches the disk.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "llm/http_client.h"

namespace dravik::account {

struct UpdaterSettings {
  // The endpoint template with "{{target}}", "{{arch}}" and "{{current_version}}" in it.
  std::string endpoint;
  // Base64 of the minisign public key file; only ever the key built into the executable.
  std::string public_key;
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  llm::HttpClientSettings http{.connect_timeout = std::chrono::seconds(10),
                               .idle_timeout = std::chrono::seconds(30)};
  // The package is held in memory until it is verified: a larger one is refused, whether its
  // answer announces the length or not.
  std::uint64_t max_package_bytes = std::uint64_t{256} << 20;
};

// A newer release than the running one.
struct AvailableUpdate {
  std::string version;
  std::string url;        // of the signed package
  std::string signature;  // base64 of its minisign signature file
};

struct NoUpdate {};

using CheckResult = std::variant<NoUpdate, AvailableUpdate>;

// The endpoint's address with the placeholders (also percent-encoded) filled in.
std::string fill_endpoint(const UpdaterSettings& settings);

Result<CheckResult> check_for_update(const UpdaterSettings& settings);

// Called per received chunk: its length and the total size when the answer gave one.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

// Downloads the package, calls `downloaded` after the last chunk, then verifies it; the
// verified bytes.
Result<std::string> download_update(const UpdaterSettings& settings, const AvailableUpdate& update,
                                    const ChunkCallback& on_chunk,
                                    const std::function<void()>& downloaded);

}  // namespace dravik::account
