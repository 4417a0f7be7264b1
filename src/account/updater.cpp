/*
 * Asks the endpoint for a release and fetches its package, each over an HTTP client made for that
 * call. check_for_update fills in the address, and read_metadata turns the answer into NoUpdate or
 * an AvailableUpdate, whose address and signature the caller then passes to download_update. No
 * state is kept between the two calls. Failures come back as error results, and package bytes are
 * returned only after verify_minisign has accepted them.
 */
#include "account/updater.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/minisign.h"
#include "account/semver.h"
#include "log/modules.h"

namespace dravik::account {
namespace {

// The update metadata is a small JSON document; more is a broken or hostile server.
constexpr std::size_t kMaxMetadataBytes = 1u << 20;

// Goes on behind the inserted text, so a value that contains the placeholder is not expanded
// again. The searched text must not be empty: it would be found at every position and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string user_agent(const UpdaterSettings& settings) {
  return "dravik-updater/" + settings.current_version;
}

// The download address and signature of one entry: top level or one platform.
Result<AvailableUpdate> location_of(const nlohmann::json& entry, std::string version) {
  for (const char* key : {"url", "signature"}) {
    // contains is false for a value that is not an object, so a malformed platform entry ends here
    // too. The test must come first, as operator[] on a const object requires the key to exist.
    if (!entry.contains(key) || !entry[key].is_string()) {
      return make_error(fmt::format("the `{}` field was not set on the updater response", key));
    }
  }
  return AvailableUpdate{std::move(version), entry["url"].get<std::string>(),
                         entry["signature"].get<std::string>()};
}

// Reads the metadata; with a "platforms" object the entry is picked once the version is newer.
Result<CheckResult> read_metadata(const std::string& body, const UpdaterSettings& settings) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so gets
  // the same error as a list or a number.
  nlohmann::json metadata = nlohmann::json::parse(body, nullptr, false);
  if (!metadata.is_object()) return make_error("the updater response is not a JSON object");
  if (!metadata.contains("version") || !metadata["version"].is_string()) {
    return make_error("the `version` field was not set on the updater response");
  }
  const std::string version_text = metadata["version"].get<std::string>();
  Result<Version> version = parse_version(version_text);
  if (!version.ok()) return make_error(version.error());
  // Both fields may be absent or null. Their values are not used here, but another type still
  // rejects the whole answer.
  for (const char* optional_text : {"notes", "pub_date"}) {
    if (metadata.contains(optional_text) && !metadata[optional_text].is_string() &&
        !metadata[optional_text].is_null()) {
      return make_error(
          fmt::format("the `{}` field of the updater response is not a text", optional_text));
    }
  }
  const bool per_platform = metadata.contains("platforms");
  if (per_platform && !metadata["platforms"].is_object()) {
    return make_error("the `platforms` field of the updater response is not an object");
  }
  std::optional<AvailableUpdate> top;
  // A top-level location is checked before the versions are compared, so a missing address is an
  // error even when the release is not newer. Platform entries are looked at only for a newer
  // release.
  if (!per_platform) {
    Result<AvailableUpdate> location = location_of(metadata, version_text);
    if (!location.ok()) return make_error(location.error());
    top = std::move(*location);
  }
  Result<Version> current = parse_version(settings.current_version);
  if (!current.ok()) return make_error(current.error());
  // An equal or older release counts as no update: with 1.2.0 running, both 1.2.0 and 1.1.9 end
  // here.
  if (compare_versions(*version, *current) <= 0) return CheckResult(NoUpdate{});
  if (top) return CheckResult(std::move(*top));
  // With the default settings the key is "linux-x86_64".
  const std::string platform = settings.target + "-" + settings.arch;
  const nlohmann::json& platforms = metadata["platforms"];
  if (!platforms.contains(platform)) {
    return make_error(
        fmt::format("the platform `{}` was not found on the response `platforms` object: {}",
                    platform, platforms.dump()));
  }
  Result<AvailableUpdate> location = location_of(platforms[platform], version_text);
  if (!location.ok()) return make_error(location.error());
  return CheckResult(std::move(*location));
}

std::optional<std::uint64_t> content_length(const llm::HttpResponse& response) {
  std::optional<std::string> header = response.header("Content-Length");
  if (!header || header->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), value);
  // The whole header must be a number: "12ab" or a value beyond 64 bits counts as an unknown
  // length, and the download goes on without a total.
  if (error != std::errc{} || end != header->data() + header->size()) return std::nullopt;
  return value;
}

}  // namespace

std::string fill_endpoint(const UpdaterSettings& settings) {
  std::string url = settings.endpoint;
  for (const auto& [name, value] : {std::pair<std::string_view, const std::string&>{
                                        "current_version", settings.current_version},
                                    {"target", settings.target},
                                    {"arch", settings.arch}}) {
    // Doubled braces print as one, so this searches for the name within two braces on each side;
    // the next call finds the percent-encoded form. Values go in as they are, without encoding:
    // "/{{target}}/{{arch}}" becomes "/linux/x86_64".
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return url;
}

Result<CheckResult> check_for_update(const UpdaterSettings& settings) {
  llm::HttpClient client(settings.http);
  const std::string url = fill_endpoint(settings);
  Result<llm::HttpResponse> response = client.open(
      {.method = llm::HttpMethod::Get,
       .url = url,
       .headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(settings)}}});
  if (!response.ok()) return make_error(response.error());
  const int status = response->status();
  // Must come before the body is read: 204 lies within the 2xx range, and its empty body would
  // fail as JSON.
  if (status == 204) return CheckResult(NoUpdate{});
  if (status < 200 || status > 299) {
    update_log().warn("The update endpoint answered {}", llm::status_text(status));
    return make_error("Could not fetch a valid release JSON from the remote");
  }
  Result<std::string> body = response->read_to_end(kMaxMetadataBytes);
  if (!body.ok()) return make_error(body.error());
  return read_metadata(*body, settings);
}

Result<std::string> download_update(const UpdaterSettings& settings, const AvailableUpdate& update,
                                    const ChunkCallback& on_chunk,
                                    const std::function<void()>& downloaded) {
  llm::HttpClient client(settings.http);
  Result<llm::HttpResponse> response = client.open(
      {.method = llm::HttpMethod::Get,
       .url = update.url,
       .headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(settings)}}});
  if (!response.ok()) return make_error(response.error());
  if (response->status() < 200 || response->status() > 299) {
    return make_error(fmt::format("`Download request failed with status: {}`",
                                  llm::status_text(response->status())));
  }
  const std::optional<std::uint64_t> total = content_length(*response);
  const auto too_large = [&] {
    return make_error(
        fmt::format("The update package is larger than {} bytes", settings.max_package_bytes));
  };
  // An announced length over the limit is refused before any of the body is read.
  if (total && *total > settings.max_package_bytes) return too_large();
  // Held in memory: nothing reaches the disk before the signature is checked.
  std::string package;
  while (true) {
    Result<std::string> chunk = response->read_some();
    if (!chunk.ok()) return make_error(chunk.error());
    // An empty chunk marks the end of the body.
    if (chunk->empty()) break;
    // Counted again per chunk, as the length may be missing or wrong. The test comes before the
    // append, so the package never grows past the limit; a package of exactly the limit passes.
    if (package.size() + chunk->size() > settings.max_package_bytes) return too_large();
    on_chunk(chunk->size(), total);
    package += *chunk;
  }
  // Runs before the signature check, so a caller told of the finished download may still get an
  // error.
  downloaded();
  Result<std::string> comment = verify_minisign(package, update.signature, settings.public_key);
  if (!comment.ok()) return make_error(comment.error());
  update_log().info("Verified the update package of {} ({})", update.version, *comment);
  return package;
}

}  // namespace dravik::account
