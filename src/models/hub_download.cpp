/*
 * Fetches one file of a hub repository into a local cache of blobs, snapshots and refs.
 * download_hub_file asks for the metadata first, because the etag names the blob, its lock and its
 * partial file. Under that lock it reuses a blob of the right size or continues the partial file
 * through receive(), compares size and, when announced, checksum, and lets publish() rename the
 * file and link it. Content is thus checked before it gets its final name, and a broken transfer
 * leaves a partial file that a later call can extend.
 */
#include "models/hub_download.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/file.h"
#include "log/modules.h"
#include "models/model_cache.h"

namespace dravik::models {
namespace fs = std::filesystem;
namespace {

struct SettingsHolder {
  std::mutex mutex;
  HubSettings settings;
};

SettingsHolder& holder() {
  static SettingsHolder h;
  return h;
}

std::string url_escape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 gives a valid index: 0xC3 becomes %C3 through hex[12] and
  // hex[3]. The slash is kept because it separates path segments in the address.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Resolves a Location header against the URL that sent it.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  // Setting the URL a second time on the same handle makes libcurl resolve it against the first,
  // so "/b" after an address ending in "/a/x" keeps scheme and host, and an absolute location
  // replaces both.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Commits and etags become folder and file names: only plain names are taken.
bool plain_name(const std::string& name) {
  // No slash passes the loop below, so these two names are the ones left that would lead to
  // another folder. With 200 characters there is room for ".part" and ".lock" within the 255 bytes
  // common file systems allow.
  if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string unquote_etag(std::string etag) {
  // W/"abc" becomes abc in two steps, first the weak mark and then the quotes; an unpaired quote
  // stays, and plain_name() refuses it later.
  if (etag.starts_with("W/")) etag.erase(0, 2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
    etag = etag.substr(1, etag.size() - 2);
  return etag;
}

// Accepts lowercase digits only, the form file_sha256() writes, as the two are compared as text.
// An etag in another form is no checksum, and the file is then checked by size alone.
bool is_sha256(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_size(const std::string& text) {
  // Nineteen digits reach at most 9'999'999'999'999'999'999, which is below the 64-bit limit of
  // about 1.8e19, so the sum below cannot overflow. Signs, spaces and units are refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

struct FileMetadata {
  std::string commit;
  std::string etag;
  std::optional<std::string> sha256;
  std::uint64_t size = 0;
  std::string content_url;
};

// A busy hub that asks for a wait this short is waited for, once per request, as it asks;
// a longer wait is told to the person.
constexpr auto kLongestHubWait = std::chrono::seconds(60);

std::string hub_status_error(const llm::HttpResponse& response, std::string_view repository,
                             std::string_view file_name) {
  const int status = response.status();
  std::string message = fmt::format("The model hub answered {} for {}/{}", llm::status_text(status),
                                    repository, file_name);
  if (llm::is_busy_status(status)) {
    message += ". " + llm::retry_advice("The model hub", llm::retry_after(response));
  }
  return message;
}

// Waits out the short pause a busy hub asked for; false when it asked for none or a long one,
// when this request has waited once already, or when the download was cancelled meanwhile.
bool waited_for_busy_hub(const llm::HttpResponse& response, bool& waited_once,
                         const llm::CancelToken& cancel) {
  if (waited_once || !llm::is_busy_status(response.status())) return false;
  const std::optional<std::chrono::seconds> wait = llm::retry_after(response);
  if (!wait || *wait > kLongestHubWait) return false;
  waited_once = true;
  models_log().info("The model hub is busy; trying again in {} s as it asked", wait->count());
  const auto until = std::chrono::steady_clock::now() + *wait;
  // Sleeps in steps of 100 ms, so that a cancellation is noticed soon: a wait of 5 s takes about
  // 50 of them. The steady clock keeps a changed system time from stretching it.
  while (std::chrono::steady_clock::now() < until) {
    if (cancel.cancelled()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !cancel.cancelled();
}

Result<FileMetadata> file_metadata(const llm::HttpClient& client, std::string url,
                                   std::string_view repository, std::string_view file_name,
                                   const llm::CancelToken& cancel) {
  bool waited = false;
  for (int hop = 0; hop < 5; ++hop) {
    auto response = client.open({llm::HttpMethod::Head, url, {}, {}}, cancel);
    if (!response) return Error{"Could not reach the model hub: " + response.error()};
    if (waited_for_busy_hub(*response, waited, cancel)) {
      // Undoes the loop's count, so the wait costs none of the five requests. The waited flag lets
      // this happen once, which keeps the loop finite.
      --hop;
      continue;
    }
    const int status = response->status();
    const std::string location = response->header("Location").value_or("");
    const std::string commit = response->header("X-Repo-Commit").value_or("");
    const bool redirect = status >= 300 && status < 400 && !location.empty();
    // A redirect that carries a commit is the answer about the file itself and is not followed
    // here; its target becomes content_url below.
    if (redirect && commit.empty()) {
      // A moved repository: its metadata is at the new address.
      auto next = resolve(url, location);
      if (!next) return Error{"The model hub sent an unusable redirect"};
      url = *next;
      continue;
    }
    if (!redirect && (status < 200 || status >= 300)) {
      return Error{hub_status_error(*response, repository, file_name)};
    }
    FileMetadata meta;
    meta.commit = commit;
    const std::string linked = unquote_etag(response->header("X-Linked-Etag").value_or(""));
    // The linked etag and size describe the file behind a redirect, while ETag and Content-Length
    // describe the answer at hand, so those are used when no linked ones came.
    meta.etag = linked.empty() ? unquote_etag(response->header("ETag").value_or("")) : linked;
    if (!linked.empty() && is_sha256(linked)) meta.sha256 = linked;
    std::string size_text = response->header("X-Linked-Size").value_or("");
    if (size_text.empty()) size_text = response->header("Content-Length").value_or("");
    auto size = parse_size(size_text);
    if (!plain_name(meta.commit) || !plain_name(meta.etag) || !size) {
      return Error{
          fmt::format("The model hub's answer for {}/{} lacks the file's commit, "
                      "identity or size",
                      repository, file_name)};
    }
    meta.size = *size;
    if (redirect) {
      auto content = resolve(url, location);
      if (!content) return Error{"The model hub sent an unusable redirect"};
      meta.content_url = *content;
    } else {
      meta.content_url = url;
    }
    return meta;
  }
  return Error{"The model hub redirected too often"};
}

struct FileCloser {
  // Used on the early returns of receive(). A complete transfer releases the file and closes it by
  // hand, because the result of fclose counts there.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// "bytes 100-199/200" -> 100
std::optional<std::uint64_t> range_start(const std::string& content_range) {
  if (!content_range.starts_with("bytes ")) return std::nullopt;
  auto dash = content_range.find('-', 6);
  if (dash == std::string::npos) return std::nullopt;
  return parse_size(content_range.substr(6, dash - 6));
}

Result<std::string> file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"Could not read the downloaded file"};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return Error{"Could not read the downloaded file"};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Only one transfer writes a partial file at a time.
class PartLock {
 public:
  explicit PartLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {}
  ~PartLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartLock(const PartLock&) = delete;
  PartLock& operator=(const PartLock&) = delete;
  // flock does not wait here: a second transfer, even in the same process, is refused at once. The
  // lock goes when the descriptor is closed, also by the end of the process, so the lock file left
  // behind blocks nobody.
  bool acquire() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

// "1.9 MB": a size as a person reads it.
std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'000'000.0);
}

// Appends the transfer to the partial file, up to the announced size. A write failure (a full
// disk) keeps what was written, so the next attempt continues from there; so does a
// cancellation, which stops before the next piece however fast the peer sends. A peer that
// sends more than it announced is not believed: its partial file is removed.
Status receive(llm::HttpResponse& response, const fs::path& part, std::uint64_t offset,
               std::uint64_t skip, std::uint64_t size, std::string_view file_name,
               DownloadSink& sink, const llm::CancelToken& cancel) {
  // Mode "a" continues the partial file at its end; "w" empties it when the transfer starts from
  // 0. The "e" keeps the descriptor from programs started meanwhile.
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(part.c_str(), offset > 0 ? "abe" : "wbe"));
  if (!out) return Error{fmt::format("Could not write the model file: {}", std::strerror(errno))};
  std::uint64_t length = offset;
  while (true) {
    auto piece = response.read_some();
    // Whether the transfer noticed it or the data was there before it, a cancellation is one.
    if (cancel.cancelled()) return Error{"The download was cancelled"};
    if (!piece) {
      std::fflush(out.get());
      return Error{fmt::format(
          "The download of {} broke off after {} of {} ({}). What arrived is kept: download the "
          "model again and it continues where it stopped.",
          file_name, megabytes(length), megabytes(size), piece.error())};
    }
    // A stream that ends too early leaves the loop here as well; the caller finds the missing
    // bytes by comparing the file's size.
    if (piece->empty()) break;
    // length stays at or below size, since offset starts below it and this test bounds each step,
    // so the subtraction cannot wrap.
    if (piece->size() > size - length) {
      out.reset();
      std::error_code error;
      fs::remove(part, error);
      return Error{
          fmt::format("The download of {} sent more than the {} bytes the model hub "
                      "announced; it was removed",
                      file_name, size)};
    }
    length += piece->size();
    std::string_view data = *piece;
    // A peer that ignored the Range request sends the bytes counted already again.
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip, data.size()));
    // With 100 bytes counted before and pieces of 60, the first drops 60 and reports nothing, the
    // second drops 40 and reports 20. The file still gets the whole pieces, because it was
    // emptied.
    skip -= drop;
    if (std::fwrite(data.data(), 1, data.size(), out.get()) != data.size() ||
        std::fflush(out.get()) != 0) {
      return Error{fmt::format("Could not write the model file: {}", std::strerror(errno))};
    }
    if (data.size() > drop) sink.report(data.size() - drop);
  }
  // Taken from its owner, so that fclose runs once and its result can be tested.
  std::FILE* file = out.release();
  // On the disk before it is renamed into place: a crash must not leave a short blob.
  const bool synced = ::fsync(::fileno(file)) == 0;
  if (std::fclose(file) != 0 || !synced) {
    return Error{fmt::format("Could not write the model file: {}", std::strerror(errno))};
  }
  return Ok{};
}

// Moves the checked content into place and points the snapshot and refs/main at it.
Result<fs::path> publish(const fs::path& folder, const FileMetadata& meta, const fs::path& part,
                         const fs::path& blob, std::string_view file_name) {
  std::error_code error;
  if (!part.empty()) {
    // Both names lie in one folder, so the rename puts the whole file in place at once and a
    // reader meets no half-written blob.
    fs::rename(part, blob, error);
    if (error) return Error{"Could not store the model file: " + error.message()};
    (void)sync_folder(blob.parent_path());
  }
  const fs::path snapshot = folder / "snapshots" / meta.commit;
  fs::create_directories(snapshot, error);
  if (error) return Error{"Could not store the model file: " + error.message()};
  const fs::path link = snapshot / std::string(file_name);
  fs::remove(link, error);
  error.clear();
  // The target is relative: from a commit's folder under snapshots, two steps up lead to the
  // repository folder, so the link holds when the cache is moved.
  fs::create_symlink(fs::path("..") / ".." / "blobs" / meta.etag, link, error);
  if (error) return Error{"Could not store the model file: " + error.message()};
  fs::create_directories(folder / "refs", error);
  // Written last, so that refs/main does not name a commit before its snapshot has the file's
  // link.
  if (Status written = write_file_atomically(folder / "refs" / "main", meta.commit);
      !written.ok()) {
    return Error{written.error()};
  }
  return link;
}

}  // namespace

void set_hub_settings(HubSettings settings) {
  std::lock_guard lock(holder().mutex);
  holder().settings = std::move(settings);
}

HubSettings hub_settings() {
  std::lock_guard lock(holder().mutex);
  return holder().settings;
}

// Calls on the sink come in the order start, report and finish; finish is left out on failure. On
// success the reported bytes add up to the announced size.
Result<fs::path> download_hub_file(std::string_view repository, std::string_view file_name,
                                   DownloadSink& sink, const llm::CancelToken& cancel) {
  if (sodium_init() < 0) return Error{"Could not start the checksum library"};
  const HubSettings settings = hub_settings();
  if (settings.base_url.empty()) return Error{"No model hub address is configured"};
  const llm::HttpClient client({settings.connect_timeout, settings.idle_timeout});
  const std::string url = fmt::format("{}/{}/resolve/main/{}", settings.base_url,
                                      url_escape(repository), url_escape(file_name));

  auto meta = file_metadata(client, url, repository, file_name, cancel);
  if (!meta) return Error{meta.error()};

  const fs::path folder = repository_folder(repository);
  const fs::path blobs = folder / "blobs";
  std::error_code error;
  fs::create_directories(blobs, error);
  if (error) return Error{"Could not create the model cache: " + error.message()};
  const fs::path blob = blobs / meta->etag;
  const fs::path part = blob.string() + ".part";

  // Taken before the blob is looked for, so a download that has just ended elsewhere is seen as
  // complete, and held through publish() until this function returns.
  PartLock lock(blob.string() + ".lock");
  if (!lock.acquire()) return Error{fmt::format("{} is already being downloaded", file_name)};

  if (fs::is_regular_file(blob, error) && fs::file_size(blob, error) == meta->size) {
    sink.start(meta->size);
    sink.report(meta->size);
    auto path = publish(folder, *meta, {}, blob, file_name);
    if (path) sink.finish();
    return path;
  }

  std::uint64_t have = fs::exists(part, error) ? fs::file_size(part, error) : 0;
  // The partial file is named after the etag, so its bytes belong to the same content and can be
  // continued; one longer than the announced size cannot be its beginning and is dropped.
  if (have > meta->size) {
    fs::remove(part, error);
    have = 0;
  }
  sink.start(meta->size);
  sink.report(have);

  // A partial file already at full length only needs its check.
  if (have == meta->size && !fs::exists(part, error)) {
    std::ofstream(part, std::ios::binary);  // an empty file has nothing to transfer
  }
  if (have < meta->size) {
    std::string content_url = meta->content_url;
    std::optional<llm::HttpResponse> response;
    bool waited = false;
    for (int hop = 0; hop < 5 && !response; ++hop) {
      // The range is sent from byte 0 too. With 120 bytes present it asks for "bytes=120-", and
      // the status tells below whether the peer honoured it.
      auto opened = client.open(
          {llm::HttpMethod::Get, content_url, {{"Range", fmt::format("bytes={}-", have)}}, {}},
          cancel);
      if (!opened) return Error{"Could not reach the model hub: " + opened.error()};
      if (waited_for_busy_hub(*opened, waited, cancel)) {
        --hop;
        continue;
      }
      const int status = opened->status();
      if (status >= 300 && status < 400 && !opened->header("Location").value_or("").empty()) {
        auto next = resolve(content_url, opened->header("Location").value_or(""));
        if (!next) return Error{"The model hub sent an unusable redirect"};
        content_url = *next;
        continue;
      }
      response.emplace(std::move(*opened));
    }
    if (!response) return Error{"The model hub redirected too often"};

    const int status = response->status();
    std::uint64_t offset = have;
    std::uint64_t skip = 0;
    if (status == 206) {
      auto start = range_start(response->header("Content-Range").value_or(""));
      // Appending a part that starts elsewhere would shift the bytes behind it, so the start has
      // to match exactly.
      if (!start || *start != have) {
        return Error{"The model hub answered the resume request with the wrong part of the file"};
      }
    } else if (status == 200) {
      offset = 0;  // the whole file again: rewrite it, counting only what is new
      skip = have;
    } else if (status == 416) {
      // Kept, the partial file would bring the same refusal on the next try.
      fs::remove(part, error);
      return Error{
          fmt::format("The partial download of {} did not fit the file on the model hub "
                      "and was removed; try again",
                      file_name)};
    } else {
      return Error{hub_status_error(*response, repository, file_name)};
    }
    if (Status received =
            receive(*response, part, offset, skip, meta->size, file_name, sink, cancel);
        !received.ok()) {
      return Error{received.error()};
    }
  }

  // Measured on the disk rather than counted, which also covers a partial file that needed no
  // transfer and a stream that ended early.
  const std::uint64_t size = fs::exists(part, error) ? fs::file_size(part, error) : 0;
  if (size != meta->size) {
    fs::remove(part, error);
    return Error{
        fmt::format("The download of {} has {} bytes where the model hub announced {}; "
                    "it was removed",
                    file_name, size, meta->size)};
  }
  if (meta->sha256) {
    // Reads the whole file again, so the bytes of earlier attempts are covered along with the new
    // ones.
    auto digest = file_sha256(part);
    if (!digest) return Error{digest.error()};
    if (*digest != *meta->sha256) {
      fs::remove(part, error);
      models_log().error("Checksum of {} is {}, the hub announced {}", file_name, *digest,
                         *meta->sha256);
      return Error{
          fmt::format("The download of {} does not match the model hub's checksum; "
                      "it was removed",
                      file_name)};
    }
  }
  auto path = publish(folder, *meta, part, blob, file_name);
  if (path) sink.finish();
  return path;
}

}  // namespace dravik::models
