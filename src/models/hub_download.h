#pragma once

// One file of a model-hub repository at revision "main", downloaded into the local cache with
// resume: the content goes to "<blob>.part" and continues from its length with a Range request;
// only a complete file whose size (and SHA-256, when the hub gives one) matches the hub's
// announcement is moved into place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "llm/http_client.h"

namespace dravik::models {

struct HubSettings {
  std::string base_url;  // scheme and host of the hub, without a trailing slash
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds idle_timeout{60'000};
};

// Set once at start-up (and by tests); downloads read a copy when they start.
void set_hub_settings(HubSettings settings);
HubSettings hub_settings();

// What a transfer reports while it runs.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  virtual void start(std::uint64_t total_bytes) = 0;
  // Called once with the bytes already in the partial file, then with each piece read.
  virtual void report(std::uint64_t bytes) = 0;
  virtual void finish() = 0;
};

// Returns the file's path in the snapshot folder. Errors are texts for the user; the partial
// file stays for the next attempt unless it was found to be wrong.
Result<std::filesystem::path> download_hub_file(std::string_view repository,
                                                std::string_view file_name, DownloadSink& sink,
                                                const llm::CancelToken& cancel);

}  // namespace dravik::models
