// The update check and the update-and-restart run against an update server of the test's own,
// with packages signed at test time by Debian's minisign: the states each outcome passes
// through, the verifier's texts, and an install folder that only a verified, safe package
// changes.
#include <gmock/gmock.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "account/minisign.h"
#include "account/package_install.h"
#include "account/semver.h"
#include "account/update_listener.h"
#include "account_world.h"
#include "app/single_instance.h"
#include "state/state.h"
#include "state/state_subscription.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Holds a `.pub` and a `.key` file for each key name; "test" is the key the updater is set to
// expect, "other" one it must refuse.
const fs::path kKeys = DRAVIK_TEST_KEY_DIR;

// Standard base64 with padding: three bytes make 24 bits, cut into four groups of six. "ab" gives
// 0x616200, so the groups 24, 22 and 8, and with the missing third byte shown as "=" the result is
// "YWI=".
std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char matters for bytes from 0x80 up: a negative char would be
    // sign-extended and overwrite the bits of its neighbours.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

// Bytes that do not compress.
std::string noise(std::size_t size) {
  // A linear congruential generator with a fixed start, so every run packs the same bytes. The top
  // byte of the state is used because the low bits of such a generator repeat after short periods.
  std::string out(size, '\0');
  std::uint32_t x = 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string public_key(const char* name) {
  // The whole text of the key file is encoded, comment line included, not just the key in it.
  return base64(read_file(kKeys / (std::string(name) + ".pub")));
}

// Signs with Debian's minisign; `legacy` asks for the plain (not prehashed) form. The
// signature file's text.
std::string sign_file(const std::string& data, const char* key, bool legacy = false,
                      const std::string& comment = "timestamp:1 file:dravik.tar.gz") {
  // The process id keeps test processes that run at the same time out of each other's folder.
  // Calls within one process share the name, so they must not overlap.
  const fs::path dir = fs::temp_directory_path() / ("dravik-sign-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The stream is a temporary and closes at the end of this statement, so the package is complete
  // on disk before minisign reads it.
  std::ofstream(dir / "package", std::ios::binary) << data;
  // Paths and comment are put between single quotes, so none of them may contain one. Input comes
  // from /dev/null, so a prompt cannot leave the test hanging.
  std::string command = "minisign -S -s '" + (kKeys / (std::string(key) + ".key")).string() +
                        "' -m '" + (dir / "package").string() + "' -x '" +
                        (dir / "package.minisig").string() + "' -t '" + comment + "'" +
                        (legacy ? " -l" : "") + " >/dev/null 2>&1 </dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << "minisign (Debian package minisign) failed";
  std::string signature = read_file(dir / "package.minisig");
  fs::remove_all(dir);
  return signature;
}

// The signature as the update metadata carries it.
std::string sign(const std::string& data, const char* key, bool legacy = false,
                 const std::string& comment = "timestamp:1 file:dravik.tar.gz") {
  return base64(sign_file(data, key, legacy, comment));
}

// One archive member, written as an aggregate, so the order of the fields matters to the rows
// below. By default it is a regular file with mode 0755, which is why {"dravik", AE_IFREG, "x"}
// counts as an executable.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;
  std::string link;  // symbolic link target, or with `hard` the linked entry
  bool hard = false;
  mode_t mode = 0755;
};

// A .tar.gz written with libarchive, which writes what it is given, hostile names included.
std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  // No file is involved: libarchive hands each finished piece to the callback, which appends it to
  // `out`. The callback has to return the number of bytes it took, as anything less reads as a
  // short write or an error.
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    // A hard link is marked by its link target and not by a file type of its own, so it has to be
    // asked for before the symbolic link.
    if (e.hard) {
      archive_entry_set_hardlink(entry, e.link.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.link.c_str());
    }
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // The size goes into the header before any content and must agree with what follows. Links,
    // folders and devices carry no content and so announce 0.
    archive_entry_set_size(
        entry, e.type == AE_IFREG && !e.hard ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(writer, entry);
    if (e.type == AE_IFREG && !e.hard)
      archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing pushes the compressor's remaining data and the archive's end through the callback;
  // `out` is complete only after this.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// Every file's path, type and content below `dir`, as one text.
std::string tree_of(const fs::path& dir) {
  std::string text;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.push_back(entry.path());
  // The directory iterator gives no fixed order, so without sorting two equal trees could yield
  // different texts.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    text += fs::relative(path, dir).string();
    // Links must be asked for first, because is_regular_file follows them and would show the
    // target's content instead of the link. Folders add only their path.
    if (fs::is_symlink(path)) {
      text += " -> " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(path)) {
      text += " = " + read_file(path);
    }
    text += "\n";
  }
  return text;
}

// What the update server answers next: `metadata` and `status` for the endpoint, the other fields
// for the package download.
struct Served {
  std::string metadata;  // the endpoint's body; empty with status 204
  int status = 200;
  std::string package;
  bool truncate = false;  // announce the whole length, send half and close
  bool no_length = false;
};

// Each test has its own update server and a fresh install folder of an old version. A test sets
// the answers with serve(), sends the event through run() and then looks at the states, the folder
// and the count of quits.
class Update : public AccountTest {
 protected:
  static void SetUpTestSuite() {
    AccountTest::SetUpTestSuite();
    // The listener stays registered for the life of the process, while the suite can be set up
    // again when tests are repeated; a second registration would handle every action twice.
    static bool added = false;
    if (!added) add_listener("update", account::handle_update_action);
    added = true;
  }

  void SetUp() override {
    AccountTest::SetUp();
    // The two groups take the platform, such as linux-x86_64, and the running version. The path is
    // noted so that a test can check how the placeholders were filled in.
    http_.server().Get(R"(/update/ovrant/dravik/([\w-]+)/([\w.]+))",
                       [this](const httplib::Request& request, httplib::Response& response) {
                         std::lock_guard lock(mutex_);
                         asked_ = request.path;
                         response.status = served_.status;
                         if (!served_.metadata.empty())
                           response.set_content(served_.metadata, "application/json");
                       });
    http_.server().Get("/dravik.tar.gz", [this](const httplib::Request&,
                                                httplib::Response& response) {
      // Handlers run on the server's threads, so they read `served_` under the lock that serve()
      // takes to replace it.
      std::lock_guard lock(mutex_);
      const std::string package = served_.package;
      const std::size_t sent = served_.truncate ? package.size() / 2 : package.size();
      // The server calls this after the handler has returned and its lock is released, hence the
      // copies of the package and the length. Pieces of 400 bytes make a download arrive in
      // several steps: 1000 bytes come as 400, 400 and 200.
      auto provide = [package, sent](size_t offset, httplib::DataSink& sink) {
        if (offset >= sent) return false;  // closes the connection short of the length
        std::size_t piece = std::min<std::size_t>(400, sent - offset);
        return sink.write(package.data() + offset, piece);
      };
      // Without an announced length the body is sent in chunks, and its end has to be declared
      // with done(). Returning false there, as `provide` does at the end, would look like a broken
      // connection.
      if (served_.no_length) {
        response.set_chunked_content_provider(
            "application/octet-stream", [provide, sent](size_t offset, httplib::DataSink& sink) {
              if (offset >= sent) {
                sink.done();
                return true;
              }
              return provide(offset, sink);
            });
      } else {
        // The full size is announced even when only half is sent. A truncated package of 3000
        // bytes promises 3000, delivers 1500 and then loses its connection.
        response.set_content_provider(package.size(), "application/octet-stream",
                                      [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                        return provide(offset, sink);
                                      });
      }
    });
    // The routes are in place before the server starts, and set_options() comes later because it
    // needs the server's base URL.
    http_.start();
    // The counter gives every test a folder that no earlier one has touched. It lies directly
    // below home(), where the tests later look for leftovers beside it.
    install_ = home() / ("install-" + std::to_string(++counter_));
    fs::create_directories(install_ / "icons");
    std::ofstream(install_ / "dravik") << "old version";
    fs::permissions(install_ / "dravik", fs::perms::owner_all);
    std::ofstream(install_ / "icons" / "icon.png") << "old icon";
    // The empty marker file tells the updater that the folder is Dravik's own; without it an
    // update is refused, as the row with `foreign_folder` shows.
    std::ofstream(install_ / std::string(account::kInstallMarkerName));
    quits_ = 0;
    set_options();
  }

  void set_options(std::uint64_t max_package_bytes = account::UpdaterSettings{}.max_package_bytes,
                   const std::string& executable = "dravik") {
    // The endpoint mixes plain placeholders with a percent-encoded one, where %7B%7B stands for
    // two opening braces, so that both spellings are covered. With version 0.2.9 the path ends in
    // linux-x86_64/0.2.9.
    account::set_update_listener_options({
        .updater = {.endpoint =
                        http_.base_url() +
                        "/update/ovrant/dravik/{{target}}-%7B%7Barch%7D%7D/{{current_version}}",
                    .public_key = public_key("test"),
                    .current_version = "0.2.9",
                    .http = {.connect_timeout = std::chrono::seconds(5),
                             .idle_timeout = std::chrono::seconds(5)},
                    .max_package_bytes = max_package_bytes},
        .executable = install_ / executable,
        .quit = [this] { ++quits_; },
    });
  }

  void serve(Served served) {
    std::lock_guard lock(mutex_);
    served_ = std::move(served);
  }

  std::string metadata_for(const std::string& version, const std::string& signature) {
    // The parts are pasted in without JSON escaping, so version and signature must hold no quotes
    // or backslashes; base64 has neither.
    return R"({"version":")" + version +
           R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","url":")" + http_.base_url() +
           R"(/dravik.tar.gz","signature":")" + signature + R"("})";
  }

  // The states written from now on, until one of `ends`.
  std::vector<std::string> run(Event event, std::vector<std::string> ends) {
    std::vector<std::string> seen;
    // The subscription comes before the event, or the first states could pass unseen.
    auto [subscription, first] = subscribe_state();
    EXPECT_TRUE(send_event(std::move(event)).ok());
    while (std::optional<AppStateMessage> message = subscription->next()) {
      auto* patch = std::get_if<app_state_message::Patch>(&*message);
      if (patch == nullptr) continue;
      for (const PatchOperation& op : patch->operations) {
        // A position of 0 means the path begins with this text, so changes elsewhere in the state
        // are passed over.
        if (op.path.rfind("/update_context/state", 0) != 0) continue;
        std::string text = op.value.is_string() ? op.value.get<std::string>() : op.value.dump();
        // A deeper path means that only the progress number inside the state changed. It is
        // wrapped again, so that 40 is noted as {"DownloadingUpdate":40}, in the same form as a
        // state written whole.
        if (op.path != "/update_context/state")
          text = R"({"DownloadingUpdate":)" + op.value.dump() + "}";
        seen.push_back(text);
        // The ends are matched as parts of the text, so "Error" also finds {"Error":"..."}. They
        // should cover each possible outcome, since otherwise the loop goes on until the
        // subscription gives no more messages.
        for (const std::string& end : ends) {
          if (text.find(end) != std::string::npos) return seen;
        }
      }
    }
    return seen;
  }

  HttpServer http_;
  std::mutex mutex_;
  Served served_;
  std::string asked_;
  fs::path install_;
  // Atomic because the quit callback raises it while the test polls it.
  std::atomic<int> quits_{0};
  static inline int counter_ = 0;
};

TEST_F(Update, CheckOutcomes) {
  struct Row {
    const char* name;
    Served served;
    std::string end;
  };
  // The check reports an update with this signature, and even with "s" in the platform row:
  // signatures are not verified before a package is downloaded.
  const std::string key_signature = "c2ln";
  // Metadata followed by blanks up to `size` bytes.
  auto padded = [](std::string metadata, std::size_t size) {
    return metadata + std::string(size - metadata.size(), ' ');
  };
  // Version 0.10.0 is newer than 0.2.9 only when the parts are compared as numbers, and 0.2.9-rc.1
  // counts as older than 0.2.9. The address and signature may stand at the top level or under the
  // platform's name. The last two rows lie on either side of the 1 MiB limit.
  const Row rows[] = {
      {"204", {"", 204}, "NoUpdateAvailable"},
      {"404", {"", 404}, R"({"Error":"Could not fetch a valid release JSON from the remote"})"},
      {"same version", {metadata_for("0.2.9", key_signature)}, "NoUpdateAvailable"},
      {"pre-release of the running version",
       {metadata_for("0.2.9-rc.1", key_signature)},
       "NoUpdateAvailable"},
      {"newer", {metadata_for("0.10.0", key_signature)}, "UpdateAvailable"},
      {"no url or signature",
       {R"({"version":"0.3.0"})"},
       R"({"Error":"the `url` field was not set on the updater response"})"},
      {"platform missing",
       {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"},
       "the platform `linux-x86_64` was not found"},
      {"per platform",
       {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})"},
       "UpdateAvailable"},
      {"not JSON", {"<html>"}, "not a JSON object"},
      {"metadata of 1 MiB",
       {padded(metadata_for("0.10.0", key_signature), 1u << 20)},
       "UpdateAvailable"},
      {"metadata larger than 1 MiB",
       {padded(metadata_for("0.10.0", key_signature), (1u << 20) + 1)},
       R"({"Error":"the answer is larger than 1 MiB"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serve(row.served);
    std::vector<std::string> states =
        run(events::ActionCheckForUpdates{}, {"UpdateAvailable", "NoUpdateAvailable", "Error"});
    // There must be the state of the running check and then its result, so at least two entries.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front(), "CheckingForUpdates");
    EXPECT_THAT(states.back(), HasSubstr(row.end));
  }
  EXPECT_EQ(asked_, "/update/ovrant/dravik/linux-x86_64/0.2.9")
      << "the placeholders, also percent-encoded";
}

TEST_F(Update, AFailedCheckCanBeRetried) {
  // With the server stopped the check finds nobody to answer, which stands for a network that is
  // down for a while.
  http_.stop();
  std::vector<std::string> states = run(events::ActionCheckForUpdates{}, {"Error"});
  ASSERT_FALSE(states.empty());
  EXPECT_THAT(states.back(), HasSubstr("Error"));
  // The endpoint answers again: the next check gets through.
  HttpServer again;
  again.server().Get(R"(/update/.*)", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
  });
  again.start();
  // The second server has a base URL of its own, so the options have to be set anew. The listener
  // itself stays registered and takes them up for the next check.
  account::set_update_listener_options({
      .updater = {.endpoint = again.base_url() +
                              "/update/ovrant/dravik/{{target}}-{{arch}}/{{current_version}}",
                  .public_key = public_key("test"),
                  .current_version = "0.2.9"},
      .executable = install_ / "dravik",
      .quit = [] {},
  });
  states = run(events::ActionCheckForUpdates{}, {"NoUpdateAvailable", "Error"});
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "NoUpdateAvailable");
}

TEST_F(Update, VerifierAcceptsBothFormsAndChecksTheTrustedComment) {
  const std::string data = "package bytes";
  // The prehashed form is minisign's usual one and the plain form its older one; both must verify
  // and give back the trusted comment.
  for (bool legacy : {false, true}) {
    Result<std::string> comment = account::verify_minisign(
        data, sign(data, "test", legacy, "made by the test"), public_key("test"));
    ASSERT_TRUE(comment.ok()) << comment.error();
    EXPECT_EQ(*comment, "made by the test");
  }
  // The right key but other data fails at the signature itself, while a signature by another key
  // is already recognized by its key id and gets an error of its own.
  EXPECT_EQ(account::verify_minisign("other bytes", sign(data, "test"), public_key("test")).error(),
            "InvalidSignature");
  EXPECT_EQ(account::verify_minisign(data, sign(data, "other"), public_key("test")).error(),
            "UnexpectedKeyId");
  // A trusted comment changed after signing.
  std::string file = sign_file(data, "test", false, "timestamp:1");
  const std::size_t at = file.find("timestamp:1");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 11 characters long, so only one digit changes and the file keeps its form. The
  // signature of the data still fits; what fails is the second signature, which covers the trusted
  // comment.
  file.replace(at, 11, "timestamp:2");
  EXPECT_EQ(account::verify_minisign(data, base64(file), public_key("test")).error(),
            "InvalidSignature");
  const std::string signature = sign(data, "test");
  // The first text contains characters outside the base64 alphabet. "AAAA" below is valid base64
  // but far too short to be a key, so decoding has to check the content as well.
  EXPECT_THAT(account::verify_minisign(data, "not base64!", public_key("test")).error(),
              HasSubstr("cannot be decoded"));
  EXPECT_THAT(account::verify_minisign(data, signature, "AAAA").error(),
              HasSubstr("cannot be decoded"));
}

TEST_F(Update, VerifiedPackageIsInstalledWithProgressAndRestarts) {
  const std::string big(1000, 'x');
  // A package with one of each permitted kind: program, marker, folder, a file in it and a link
  // that stays inside.
  const std::string package =
      tar_gz({{"dravik", AE_IFREG, "new version " + big},
              {std::string(account::kInstallMarkerName), AE_IFREG, "", "", false, 0644},
              {"icons", AE_IFDIR, "", "", false, 0755},
              {"icons/icon.png", AE_IFREG, "new icon", "", false, 0644},
              {"icon-link.png", AE_IFLNK, "", "icons/icon.png"}});
  serve({metadata_for("0.3.0", sign(package, "test")), 200, package});
  std::vector<std::string> states =
      run(events::ActionUpdateAndRestart{}, {"UpdateDownloaded", "Error"});
  // At least the start at 0, the end at 100 and the final state. Steps between them depend on how
  // the download arrives, so they are not checked.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), R"({"DownloadingUpdate":0})");
  EXPECT_EQ(states[states.size() - 2], R"({"DownloadingUpdate":100})");
  EXPECT_EQ(states.back(), "UpdateDownloaded");
  // The quit is asked for separately from the last state, so it may come a moment after run() has
  // returned.
  ASSERT_TRUE(wait_for([&] { return quits_ == 1; })) << "no orderly exit for the restart";
  EXPECT_EQ(read_file(install_ / "dravik"), "new version " + big);
  EXPECT_EQ(read_file(install_ / "icons" / "icon.png"), "new icon");
  EXPECT_EQ(fs::read_symlink(install_ / "icon-link.png"), "icons/icon.png");
  // Nothing is left beside the install folder.
  for (const auto& entry : fs::directory_iterator(install_.parent_path())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".update-")));
  }
}

// The program, the marker and `count` one-byte files; `padding` bytes of noise make the package
// large enough that its entries' blocks stay within its bounds.
std::string many_tiny_entries(int count, std::size_t padding = 0) {
  // The program and the marker come first, so that the package is complete and can be refused only
  // for the number or the disk use of its entries.
  std::vector<Entry> entries = {
      {"dravik", AE_IFREG, "x"},
      {std::string(account::kInstallMarkerName), AE_IFREG, "", "", false, 0644}};
  if (padding > 0) entries.push_back({"padding", AE_IFREG, noise(padding)});
  for (int i = 0; i < count; ++i) entries.push_back({"f/" + std::to_string(i), AE_IFREG, "x"});
  return tar_gz(entries);
}

// Refused downloads and packages, and an install folder that is not Dravik's own: the folder is
// left as it was, and a package is held in memory and unpacked only within its bounds.
TEST_F(Update, RefusedPackagesChangeNothingOnDisk) {
  // This package has no marker, yet the signature rows report the signature: it is verified before
  // the contents are examined. Properly signed, the same package serves the row about the missing
  // marker.
  const std::string good = tar_gz({{"dravik", AE_IFREG, "new version"}});
  const Entry marker{std::string(account::kInstallMarkerName), AE_IFREG, "", "", false, 0644};
  // 17 folders of 250 characters: past the system's 4096 for one path.
  std::string deep;
  // Each name stays below the usual limit of 255 for a single one, so only the whole path is too
  // long: 17 times 251 makes 4267.
  for (int i = 0; i < 17; ++i) deep += std::string(250, 'd') + "/";
  // `error` is a part of the final state's text. That state is dumped as JSON, so quotation marks
  // inside a message appear there with a backslash, which the rows have to write out.
  struct Row {
    const char* name;
    std::string package;
    std::string signature;  // empty: a good signature of the package
    bool truncate;
    std::string error;
    bool no_length = false;
    std::uint64_t max_package_bytes = account::UpdaterSettings{}.max_package_bytes;
    bool foreign_folder = false;        // the install folder has no marker
    const char* executable = "dravik";  // the running one, which the restart starts again
  };
  // Each row is meant to meet the one rule it names. The rows with unsafe entries also lack the
  // marker, but the entry is reported first. 9000 tiny files stay below the limit of 10000 entries
  // and so meet the size rule; 10001 come with 1 MiB of noise, which lifts the size bound and
  // leaves the count to refuse them. 4000 bytes of noise stay above the bound of 1000 even when
  // compressed.
  const std::vector<Row> rows = {
      {"wrong signature", good, sign("something else", "test"), false,
       R"({"Error":"InvalidSignature"})"},
      {"another key", good, sign(good, "other"), false, R"({"Error":"UnexpectedKeyId"})"},
      {"truncated download", good, "", true, "Error"},
      {"absolute path", tar_gz({{"dravik", AE_IFREG, "x"}, {"/tmp/dravik-evil", AE_IFREG, "x"}}),
       "", false, "unsafe entry \\\"/tmp/dravik-evil\\\""},
      {"dot dot", tar_gz({{"dravik", AE_IFREG, "x"}, {"icons/../../evil", AE_IFREG, "x"}}), "",
       false, "its path leaves the install folder"},
      {"link out", tar_gz({{"dravik", AE_IFREG, "x"}, {"icons", AE_IFLNK, "", "../../.."}}), "",
       false, "its link points outside"},
      {"absolute link", tar_gz({{"dravik", AE_IFREG, "x"}, {"etc", AE_IFLNK, "", "/etc"}}), "",
       false, "its link points outside"},
      {"through a link",
       tar_gz({{"dravik", AE_IFREG, "x"}, {"sub", AE_IFLNK, "", "."}, {"sub/file", AE_IFREG, "x"}}),
       "", false, "it lies below a link"},
      {"hard link out",
       tar_gz({{"dravik", AE_IFREG, "x"}, {"passwd", AE_IFREG, "", "/etc/passwd", true}}), "",
       false, "its link points outside"},
      {"device file", tar_gz({{"dravik", AE_IFREG, "x"}, {"null", AE_IFCHR, ""}}), "", false,
       "it is a device file, fifo or socket"},
      {"no executable", tar_gz({{"README", AE_IFREG, "x", "", false, 0644}}), "", false,
       "holds no executable \\\"dravik\\\""},
      {"no launcher beside the application", tar_gz({{"dravik-app", AE_IFREG, "x"}, marker}), "",
       false, "holds no executable \\\"dravik\\\"", false,
       account::UpdaterSettings{}.max_package_bytes, false, "dravik-app"},
      {"not an archive", "plain bytes", "", false, "cannot be unpacked"},
      {"no install marker", good, "", false, "holds no install marker"},
      {"not Dravik's own install folder", tar_gz({{"dravik", AE_IFREG, "x"}, marker}), "", false,
       "Update it the way it was installed", false, account::UpdaterSettings{}.max_package_bytes,
       true},
      {"unpacks far beyond its size",
       tar_gz({{"dravik", AE_IFREG, std::string(std::size_t{20} << 20, '\0')}, marker}), "", false,
       "far beyond its"},
      // Small in length, large on disk: each entry takes a block of its own.
      {"many tiny entries", many_tiny_entries(9'000), "", false, "far beyond its"},
      {"more entries than a package holds", many_tiny_entries(10'001, std::size_t{1} << 20), "",
       false, "holds more than 10000 entries"},
      {"a path past the system's limit",
       tar_gz({{"dravik", AE_IFREG, "x"}, marker, {deep + "file", AE_IFREG, "x"}}), "", false,
       "its path is longer than the system allows"},
      {"a length past the bound", tar_gz({{"dravik", AE_IFREG, noise(4000)}, marker}), "", false,
       "The update package is larger than 1000 bytes", false, 1000},
      {"no length and past the bound", tar_gz({{"dravik", AE_IFREG, noise(4000)}, marker}), "",
       false, "The update package is larger than 1000 bytes", true, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path marker_file = install_ / std::string(account::kInstallMarkerName);
    if (row.foreign_folder) fs::remove(marker_file);
    set_options(row.max_package_bytes, row.executable);
    // Taken after the marker may have been removed, so that the comparison starts from the folder
    // as the updater finds it.
    const std::string before = tree_of(install_);
    // An empty signature in the row means the package is signed properly here, so that the refusal
    // comes from its contents or its download.
    serve({metadata_for("0.3.0", row.signature.empty() ? sign(row.package, "test") : row.signature),
           200, row.package, row.truncate, row.no_length});
    // "NoUpdate" is among the ends so that a check which wrongly finds nothing new stops the wait
    // and fails on the text below.
    std::vector<std::string> states = run(events::ActionUpdateAndRestart{}, {"Error", "NoUpdate"});
    ASSERT_FALSE(states.empty());
    EXPECT_THAT(states.back(), HasSubstr(row.error));
    EXPECT_EQ(tree_of(install_), before);
    for (const auto& entry : fs::directory_iterator(install_.parent_path())) {
      EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".update-")));
    }
    // The absolute path would have been written outside the install folder, where the comparison
    // of trees cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/dravik-evil"));
    EXPECT_EQ(quits_, 0);
    // The braces are needed: with parentheses this would declare a new stream named marker_file
    // instead of creating the file.
    std::ofstream{marker_file};  // back for the next row
  }
}

// The whole road on a real process: the old version finds the update, installs it into its
// own folder, exits the orderly way and is replaced by the new one, which then holds the
// single-instance socket and answers a second launch.
TEST_F(Update, InstalledVersionRestartsAndAnswersTheSingleInstanceSocket) {
  // A real program takes the place of the text file from SetUp(), since this time the installed
  // version has to run and replace itself.
  fs::copy_file(DRAVIK_OLD_HOST, install_ / "dravik", fs::copy_options::overwrite_existing);
  const std::string new_program = read_file(DRAVIK_NEW_HOST);
  const std::string package =
      tar_gz({{"dravik", AE_IFREG, new_program},
              {std::string(account::kInstallMarkerName), AE_IFREG, "", "", false, 0644}});
  serve({metadata_for("0.3.0", sign(package, "test")), 200, package});
  // The output lies beside the install folder, not in it, because the update replaces that folder
  // as a whole.
  const fs::path output = install_.parent_path() / "host.out";
  BackgroundProcess host(
      {(install_ / "dravik").string(),
       http_.base_url() + "/update/ovrant/dravik/{{target}}-{{arch}}/{{current_version}}",
       "--update"},
      output);
  ASSERT_TRUE(host.started()) << host.error();
  // The new version takes over the old one's process and with it the output file, so its first
  // line there shows that the restart has happened.
  ASSERT_TRUE(wait_for([&] {
    return read_file(output).find("running 0.3.0") != std::string::npos;
  })) << read_file(output);
  const std::string lines = read_file(output);
  // The three comparisons form a chain up to a line known to be present. find() gives the largest
  // possible value for a missing text, so if one of the earlier lines is absent, the comparison
  // with it on the left fails.
  EXPECT_LT(lines.find("running 0.2.9"), lines.find("Installed the update"));
  EXPECT_LT(lines.find("Installed the update"), lines.find("exiting 0.2.9"));
  EXPECT_LT(lines.find("exiting 0.2.9"), lines.find("running 0.3.0"));
  EXPECT_EQ(read_file(install_ / "dravik"), new_program);
  // SetUp() had put an icons folder there and the package has none, so a merge of old and new
  // files would be noticed.
  EXPECT_FALSE(fs::exists(install_ / "icons")) << "the folder is the package's, whole";

  // The test now plays the second launch. It must be told that another instance runs, and the
  // answer in the output has to come from 0.3.0, which shows that the new version took the lock
  // over after the old one let it go.
  Result<InstanceClaim> claim =
      claim_single_instance(instance_dir(home() / "runtime"), {{"--again"}, "/"});
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_TRUE(std::holds_alternative<AnotherInstanceRuns>(*claim));
  EXPECT_TRUE(wait_for([&] {
    return read_file(output).find("second launch answered by 0.3.0") != std::string::npos;
  })) << read_file(output);
}

TEST(Versions, OrderAsSemanticVersions) {
  // Each neighbouring pair stands for a rule: a longer pre-release follows its own beginning, a
  // number comes before a word, beta.2 before beta.11 as numbers, a pre-release before its
  // release, and 0.2.10 before 0.10.0. A leading "v" is accepted.
  const char* ascending[] = {
      "0.2.9-alpha", "0.2.9-alpha.1", "0.2.9-alpha.beta", "0.2.9-beta.2", "0.2.9-beta.11",
      "0.2.9-rc.1",  "0.2.9",         "0.2.10",           "0.10.0",       "v1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(ascending[i]);
    auto a = account::parse_version(ascending[i]);
    auto b = account::parse_version(ascending[i + 1]);
    // Both results are checked before they are dereferenced below.
    ASSERT_TRUE(a.ok() && b.ok());
    // Compared in both directions, so a function that gives the same sign whatever the order does
    // not pass.
    EXPECT_LT(account::compare_versions(*a, *b), 0);
    EXPECT_GT(account::compare_versions(*b, *a), 0);
  }
  // Build metadata after "+" is parsed but has no say in the order.
  EXPECT_EQ(account::compare_versions(*account::parse_version("1.2.3+a"),
                                      *account::parse_version("1.2.3")),
            0);
  // In turn: a missing part, a leading zero, an empty pre-release, a numeric pre-release part with
  // a leading zero, letters for numbers, and no text at all.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "a.b.c", ""}) {
    EXPECT_FALSE(account::parse_version(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace dravik::testing
