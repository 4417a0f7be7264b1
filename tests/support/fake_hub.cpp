#include "support/fake_hub.h"

#include <sodium.h>

#include <chrono>
#include <regex>

namespace dravik::testing {

FakeHub::FakeHub() {
  // The first group may contain slashes: "/org/model/resolve/main/a.bin" gives "org/model" and
  // "a.bin", hence the key "org/model/a.bin". The server library passes HEAD requests to Get
  // handlers too.
  http_.server().Get(
      R"(/(.+)/resolve/main/([^/]+))",
      [this](const httplib::Request& q, httplib::Response& r) { serve_metadata(q, r); });
  http_.server().Get(R"(/cdn/(.+))", [this](const httplib::Request& q, httplib::Response& r) {
    serve_content(q, r);
  });
  http_.start();
}

FakeHub::~FakeHub() {
  // Released first, so that stopping the server need not wait for a stalled answer to run into its
  // time limit.
  release();
  http_.stop();
}

void FakeHub::put(const std::string& repository, const std::string& file_name, HubFile file) {
  std::lock_guard lock(mutex_);
  files_[repository + "/" + file_name] = std::move(file);
}

void FakeHub::change(const std::string& repository, const std::string& file_name,
                     const std::function<void(HubFile&)>& edit) {
  std::lock_guard lock(mutex_);
  // The file must have been put before, as `at` throws for an unknown key. `edit` runs under the
  // mutex and must not call back into the hub.
  edit(files_.at(repository + "/" + file_name));
}

std::vector<HubRequest> FakeHub::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHub::release() {
  {
    std::lock_guard lock(mutex_);
    // Never set back: after a release, later stalls end at once.
    released_ = true;
  }
  released_cv_.notify_all();
}

std::string FakeHub::sha256_hex(const std::string& bytes) {
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: the byte 0xAF gives 10 and 15, so "af".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void FakeHub::serve_metadata(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  requests_.push_back({request.method, request.path, request.get_header_value("Range")});
  const std::string key = request.matches[1].str() + "/" + request.matches[2].str();
  auto it = files_.find(key);
  if (it == files_.end()) {
    response.status = 404;
    response.set_header("X-Error-Code", "EntryNotFound");
    return;
  }
  const HubFile& file = it->second;
  // A forced status goes out bare, without the redirect or the checksum headers.
  if (file.head_status) {
    response.status = *file.head_status;
    return;
  }
  const std::string sha = file.announced_sha256.value_or(sha256_hex(file.bytes));
  response.status = 302;
  response.set_header("X-Repo-Commit", file.commit);
  response.set_header("X-Linked-Etag", "\"" + sha + "\"");
  response.set_header("X-Linked-Size",
                      std::to_string(file.announced_size.value_or(file.bytes.size())));
  response.set_header("ETag", "\"git-etag-of-pointer\"");
  response.set_header("Location", "/cdn/" + key);
}

void FakeHub::serve_content(const httplib::Request& request, httplib::Response& response) {
  std::unique_lock lock(mutex_);
  requests_.push_back({request.method, request.path, request.get_header_value("Range")});
  auto it = files_.find(request.matches[1].str());
  if (it == files_.end()) {
    response.status = 404;
    return;
  }
  HubFile& file = it->second;
  // The faults are tried in order: busy answers are used up first, then the fixed status, and only
  // then is the range read. `file` is a reference, so the count goes down in the stored file.
  if (file.busy_answers > 0) {
    --file.busy_answers;
    response.status = 429;
    if (file.retry_after) response.set_header("Retry-After", *file.retry_after);
    return;
  }
  if (file.content_status) {
    response.status = *file.content_status;
    if (*file.content_status == 416) {
      response.set_header("Content-Range", "bytes */" + std::to_string(file.bytes.size()));
    }
    return;
  }
  std::size_t offset = 0;
  static const std::regex range(R"(bytes=(\d+)-)");
  std::smatch match;
  const std::string header = request.get_header_value("Range");
  // Only an open-ended range matches. For a file of 10 bytes, "bytes=4-" sends 6 bytes as "bytes
  // 4-9/10", and "bytes=10-" gets 416.
  if (std::regex_match(header, match, range)) offset = std::stoull(match[1].str());
  if (offset >= file.bytes.size() && !file.bytes.empty()) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(file.bytes.size()));
    return;
  }
  const std::string body = file.bytes.substr(offset);
  const std::optional<std::size_t> drop = file.drop_after;
  const std::optional<std::size_t> stall = file.stall_after;
  file.drop_after.reset();  // one failure, then the file is served whole
  file.stall_after.reset();
  response.status = 206;
  response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                           std::to_string(file.bytes.size() - 1) + "/" +
                                           std::to_string(file.bytes.size()));
  // Chunked, so that the server library leaves the range to us.
  response.set_chunked_content_provider(
      "application/octet-stream",
      [this, body, drop, stall](std::size_t at, httplib::DataSink& sink) {
        std::size_t end = body.size();
        // The limits count from the start of this body, not of the file: with offset 4 and a drop
        // after 3, bytes 4 to 6 are sent.
        if (drop) end = std::min(end, *drop);
        if (stall) end = std::min(end, *stall);
        // The library calls again with `at` moved on by what was written, so the body goes out in
        // pieces of at most 64 KiB until `end`.
        if (at < end) {
          const std::size_t n = std::min<std::size_t>(end - at, 64 * 1024);
          sink.write(body.data() + at, n);
          return true;
        }
        if (stall) {
          std::unique_lock wait(mutex_);
          released_cv_.wait_for(wait, std::chrono::seconds(30), [&] { return released_; });
          // Ending with false leaves out the closing chunk, so the client sees a broken transfer
          // even after a release.
          return false;
        }
        if (drop) return false;  // closes the connection mid-body
        sink.done();
        return true;
      });
}

}  // namespace dravik::testing
