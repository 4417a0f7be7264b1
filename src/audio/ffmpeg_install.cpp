/*
 * Downloads an FFmpeg archive and unpacks its programs only when its SHA-256 equals the configured
 * one. install_ffmpeg creates a temporary file in the install folder and passes it to download_to,
 * where curl hands each piece of the body to on_body. That callback hashes and stores the same
 * bytes, so the digest is ready without reading the file again. libsodium must be initialised
 * before the hashing starts, and the temporary archive is removed on every way out.
 */
#include "audio/ffmpeg_install.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "audio/zip_programs.h"
#include "log/modules.h"

namespace dravik::audio {

namespace {

// FFmpeg release archives are far below this; more means a wrong or hostile server.
constexpr curl_off_t kMaxDownloadBytes = 1024LL * 1024 * 1024;

// The state on_body keeps between calls. The file is borrowed and stays the caller's to close;
// hash is unusable until crypto_hash_sha256_init has run.
struct Download {
  std::FILE* file = nullptr;
  crypto_hash_sha256_state hash;
  curl_off_t received = 0;
  // Tells an oversized body from a failed disk write, since curl reports both as the same write
  // error.
  bool too_large = false;
};

// curl stops the transfer when the returned number differs from the bytes it passed. Returning 0
// therefore aborts, and so does a short fwrite on a full disk.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* download = static_cast<Download*>(userdata);
  std::size_t bytes = size * count;
  download->received += static_cast<curl_off_t>(bytes);
  // Tested before storing, so the file cannot grow past the limit: 1073741824 bytes are accepted,
  // one more is refused.
  if (download->received > kMaxDownloadBytes) {
    download->too_large = true;
    return 0;
  }
  crypto_hash_sha256_update(&download->hash, reinterpret_cast<unsigned char*>(data), bytes);
  return std::fwrite(data, 1, bytes, download->file);
}

// The two-digit padding keeps leading zeros, 10 becoming "0a", so 32 bytes always give 64
// characters.
std::string to_hex(const unsigned char* bytes, std::size_t size) {
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) hex += fmt::format("{:02x}", bytes[i]);
  return hex;
}

// Lets the configured checksum be written in capitals, as to_hex gives small letters. The unsigned
// char matters: tolower is undefined for negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Fetches the URL into `file` and returns the body's SHA-256 in hex.
Result<std::string> download_to(const std::string& url, std::FILE* file) {
  Download download;
  download.file = file;
  crypto_hash_sha256_init(&download.hash);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return make_error("Failed to start the download");
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are limited separately, so a server cannot send the download on to another scheme
  // such as file.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  // Without this a 404 page would be stored as if it were the archive.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled server ends the download rather than the recording thread.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps curl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);
  CURLcode result = curl_easy_perform(curl.get());
  if (download.too_large) return make_error("The FFmpeg download is too large");
  if (result != CURLE_OK) {
    return make_error(fmt::format("The FFmpeg download failed: {}",
                                  error[0] != '\0' ? error : curl_easy_strerror(result)));
  }
  // Pushes out buffered bytes so that a full disk shows up here; the later close does not report
  // its result.
  if (std::fflush(file) != 0) return make_error("Failed to store the FFmpeg download");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&download.hash, digest);
  return to_hex(digest, sizeof digest);
}

}  // namespace

Status install_ffmpeg(const FfmpegRunnerConfig& config) {
  if (config.download_url.empty() || config.download_sha256.empty()) {
    return make_error("No FFmpeg download is configured");
  }
  if (sodium_init() < 0) return make_error("Failed to start libsodium");
  std::error_code error;
  std::filesystem::create_directories(config.install_dir, error);
  if (error) {
    return make_error(
        fmt::format("Failed to create {}: {}", config.install_dir.string(), error.message()));
  }
  // Replaced in place by mkostemp, so archive_path must be taken from it only after the call.
  std::string pattern = (config.install_dir / ".download-XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return make_error("Failed to create the download file");
  const std::filesystem::path archive_path = pattern;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(::fdopen(fd, "wb"), std::fclose);
  struct RemoveArchive {
    std::filesystem::path path;
    ~RemoveArchive() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_archive{archive_path};
  // fdopen takes over the descriptor only on success; on failure it still has to be closed by
  // hand.
  if (!file) {
    ::close(fd);
    return make_error("Failed to create the download file");
  }

  audio_log().info("Downloading FFmpeg from {}", config.download_url);
  auto digest = download_to(config.download_url, file.get());
  // Closed before the archive is opened again by its path.
  file.reset();
  if (!digest) return make_error(digest.error());
  if (*digest != lower(config.download_sha256)) {
    return make_error(fmt::format("The FFmpeg download's checksum {} is not the expected {}",
                                  *digest, lower(config.download_sha256)));
  }

  // Only the programs' own names are used: entry paths never choose where files go.
  auto placed = unpack_programs(archive_path, config.install_dir, {"ffmpeg", "ffprobe", "ffplay"});
  if (!placed)
    return make_error(fmt::format("The FFmpeg download is unreadable: {}", placed.error()));
  const bool found = std::find(placed->begin(), placed->end(), "ffmpeg") != placed->end();
  if (!found) return make_error("The FFmpeg download holds no ffmpeg program");
  return Ok{};
}

}  // namespace dravik::audio
