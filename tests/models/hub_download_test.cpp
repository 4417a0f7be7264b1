// Downloads of model files from a fake hub through the models listener: resume after a
// broken transfer, every failure the hub or the disk can cause, cancellation, and a real
// transcription with the downloaded model.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "conversation/pipeline.h"
#include "conversation/transcription_thread.h"
#include "models/hub_download.h"
#include "models/model_cache.h"
#include "models/model_downloads.h"
#include "state/state.h"
#include "support/fake_hub.h"
#include "support/generated_model.h"
#include "support/models_world.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {
namespace fs = std::filesystem;

// The one name is the file on the hub, the model's key in the state and the key of the cache
// lookup. The messages expected below spell it out, so they change with it.
constexpr const char* kTiny = "ggml-tiny.bin";

// Most tests put a file with chosen misbehaviour on the hub, ask for a download by event, and
// compare the state, the files in the cache and the ranges that the hub was asked for.
class HubDownload : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    // The hub is a member, so it exists before SetUp runs and can give its address here. The long
    // idle time-out keeps a deliberately stalled transfer alive until a test cancels it; the row
    // that wants the time-out to strike sets 2 s itself.
    models::set_hub_settings({.base_url = hub.base_url(),
                              .connect_timeout = std::chrono::seconds(5),
                              .idle_timeout = std::chrono::seconds(30)});
  }

  // Made once and shared by the tests of the process. The checksum, the partial file's name and
  // the expected sizes all derive from these bytes, so they must stay the same between calls.
  static const std::string& model_bytes() {
    static const std::string bytes = generated_model_bytes(GeneratedModel::Chained);
    return bytes;
  }
  // A partial file is named after the checksum of the whole file, not of what has arrived. The
  // path therefore holds as long as the hub announces the true checksum; the table of failures
  // works out its own path for the row that announces another.
  fs::path part_file() {
    return models::repository_folder(kRepo) / "blobs" /
           (FakeHub::sha256_hex(model_bytes()) + ".part");
  }
  // A model missing from the list also reads as Idle, so a check for Idle alone does not show that
  // the model is there.
  DownloadState tiny_state() {
    for (const auto& m : get_state().models_context.transcription_models) {
      if (m.model == kTiny) return m.download_state;
    }
    return download_state::Idle{};
  }
  // Requests outside /cdn/, such as those for metadata, are left out. "bytes=0-" is a transfer
  // from the start, "bytes=100000-" one resumed after 100000 bytes, and an empty list means that
  // no content was asked for.
  std::vector<std::string> content_ranges() {
    std::vector<std::string> out;
    for (const auto& r : hub.requests()) {
      if (r.path.starts_with("/cdn/")) out.push_back(r.range);
    }
    return out;
  }
  // Runs one download request to its end and returns the error text, or none on success.
  std::optional<std::string> download_once() {
    // Counted before the request goes out, so that the wait skips the end of an earlier download
    // in the same test but cannot miss a very quick end of this one.
    const std::size_t before = delivered_names().size();
    EXPECT_TRUE(send_event(events::ActionDownloadTranscriptionModel{kTiny}).ok());
    std::optional<std::string> error;
    auto ended = wait_for_event(
        [&](const Event& e) {
          if (auto* failed = std::get_if<events::DownloadTranscriptionModelError>(&e)) {
            error = failed->second;
            return true;
          }
          return std::holds_alternative<events::DownloadTranscriptionModelSuccess>(e);
        },
        before);
    EXPECT_TRUE(ended.has_value()) << "the download never ended";
    settle();
    return error;
  }

  FakeHub hub;
};

TEST_F(HubDownload, ResumesABrokenDownloadAndTranscribesWithTheModel) {
  // The break after 100000 bytes fixes three later expectations: the 0.1 MB in the message, the
  // length of the partial file and the start of the second range.
  hub.put(kRepo, kTiny, {.bytes = model_bytes(), .drop_after = 100000});

  auto first = download_once();
  ASSERT_TRUE(first.has_value());
  // Said plainly: what happened, what was kept and what to do.
  EXPECT_THAT(*first,
              ::testing::StartsWith("The download of ggml-tiny.bin broke off after 0.1 MB"));
  EXPECT_THAT(*first,
              ::testing::EndsWith("What arrived is kept: download the model again and it continues "
                                  "where it stopped."));
  // The user sees the failure and can try again.
  ASSERT_TRUE(std::holds_alternative<download_state::Error>(tiny_state()));
  EXPECT_EQ(std::get<download_state::Error>(tiny_state()).error, *first);
  ASSERT_EQ(get_state().errors.size(), 1u);
  // The same text reaches the user twice: bare in the model's state, and behind a prefix naming
  // the model in the list of errors.
  EXPECT_EQ(get_state().errors[0].message, "Failed to download ggml-tiny.bin: " + *first);
  EXPECT_EQ(fs::file_size(part_file()), 100000u);

  auto second = download_once();
  EXPECT_EQ(second, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<download_state::Downloaded>(tiny_state()));
  // Bytes 0 to 99999 were kept, so the second transfer has to begin at offset 100000; a start at 0
  // would mean that the partial file was ignored.
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes=0-", "bytes=100000-"}));
  auto path = models::cached_transcription_model_path(kTiny);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(read_file(*path), model_bytes());
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_EQ(read_file(models::repository_folder(kRepo) / "refs" / "main"), "0123abcd");

  const fs::path wav = home() / "recording_20260101_120000.wav";
  write_float_wav(wav, 3 * 16000);
  conversation::run_transcription_thread(
      {conversation::current_generation(), kTiny, wav.string(), Language::Auto});
  auto success = wait_for_event(
      [](const Event& e) { return std::holds_alternative<events::ActionTranscriptionSuccess>(e); });
  ASSERT_TRUE(success.has_value());
  // This text is what the generated model yields, so the match shows that the downloaded file also
  // loads and runs as a model, beyond having the right bytes.
  EXPECT_EQ(std::get<events::ActionTranscriptionSuccess>(*success).value, kGeneratedTranscript);
}

// A busy hub that asks for a short pause is given it, and the download goes on by itself.
TEST_F(HubDownload, ABusyHubIsWaitedForAsItAsks) {
  hub.put(kRepo, kTiny, {.bytes = model_bytes(), .busy_answers = 1, .retry_after = "1"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(download_once(), std::nullopt);
  // The hub asks for 1 s; the bound of 900 ms leaves some room for timing while still failing if
  // the pause is skipped.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900))
      << "the hub's pause was not kept";
  EXPECT_TRUE(std::holds_alternative<download_state::Downloaded>(tiny_state()));
  // The first range belongs to the request that was turned away. It brought no bytes, so the next
  // one starts at 0 again.
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes=0-", "bytes=0-"}));
}

// Each row starts from an older model in the cache and one way for the hub to go wrong. Whatever
// happens, the error must reach the state once, the older model must stay usable, and a partial
// file may remain only where the row says so.
TEST_F(HubDownload, FailuresReachTheUserAndKeepWhatCanBeKept) {
  const std::string old_model = "an older file";
  const std::string sha = FakeHub::sha256_hex(model_bytes());
  struct Row {
    const char* name;
    // Changes a file description that starts out correct, so that a row holds nothing but its own
    // deviation.
    std::function<void(HubFile&)> misbehave;
    std::string error;
    std::optional<std::uintmax_t> part_left;  // none: no partial file stays
  };
  // The stall row formats its sizes as it goes, because the total depends on the generated model.
  // Rows that expect no partial file cover both a transfer that brought nothing and one whose
  // bytes turned out to be wrong.
  const std::vector<Row> rows = {
      {"metadata 404", [](HubFile& f) { f.head_status = 404; },
       "The model hub answered 404 Not Found for ggerganov/whisper.cpp/ggml-tiny.bin",
       std::nullopt},
      {"content 500", [](HubFile& f) { f.content_status = 500; },
       "The model hub answered 500 Internal Server Error for ggerganov/whisper.cpp/ggml-tiny.bin",
       std::nullopt},
      {"content 416", [](HubFile& f) { f.content_status = 416; },
       "The partial download of ggml-tiny.bin did not fit the file on the model hub and was "
       "removed; try again",
       std::nullopt},
      {"stall", [](HubFile& f) { f.stall_after = 50000; },
       fmt::format("The download of ggml-tiny.bin broke off after {:.1f} MB of {:.1f}", 50000 / 1e6,
                   model_bytes().size() / 1e6) +
           " MB (no data received for 2 s). What arrived is kept: download the model again and it "
           "continues where it stopped.",
       50000},
      {"busy for longer than is waited",
       [](HubFile& f) {
         // Unlike the pause of 1 s in the test above, 300 s is not waited out: the download ends
         // with an error that passes the wait on to the user, 300 / 60 = 5 minutes.
         f.busy_answers = 1;
         f.retry_after = "300";
       },
       "The model hub answered 429 Too Many Requests for ggerganov/whisper.cpp/ggml-tiny.bin. The "
       "model hub is busy: try again in 5 minutes.",
       std::nullopt},
      {"busy, naming no wait", [](HubFile& f) { f.busy_answers = 1; },
       "The model hub answered 429 Too Many Requests for ggerganov/whisper.cpp/ggml-tiny.bin. The "
       "model hub is busy: try again in a minute.",
       std::nullopt},
      {"wrong checksum", [](HubFile& f) { f.announced_sha256 = std::string(64, '0'); },
       "The download of ggml-tiny.bin does not match the model hub's checksum; it was removed",
       std::nullopt},
      {"wrong size", [&](HubFile& f) { f.announced_size = model_bytes().size() + 10; },
       "The download of ggml-tiny.bin has " + std::to_string(model_bytes().size()) +
           " bytes where the model hub announced " + std::to_string(model_bytes().size() + 10) +
           "; it was removed",
       std::nullopt},
      {"more bytes than announced", [](HubFile& f) { f.announced_size = 1000; },
       "The download of ggml-tiny.bin sent more than the 1000 bytes the model hub announced; it "
       "was removed",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, rows would affect each other: the 50000 bytes kept by the stall row would
    // still lie there for the next row, which expects no partial file.
    fs::remove_all(cache_root());
    // The older file has its own commit and etag, so it does not pass for the hub's current file
    // and a download is really attempted.
    place_in_cache(kRepo, kTiny, old_model, "old-commit", "old-etag");
    HubFile file{.bytes = model_bytes()};
    row.misbehave(file);
    hub.put(kRepo, kTiny, file);
    // Cleared so that the count of one below is about this row alone.
    update_state([](AppStateContext& s) { s.errors.clear(); });
    // Only the stalling hub may meet the short idle time-out.
    models::set_hub_settings({.base_url = hub.base_url(),
                              .idle_timeout = std::chrono::seconds(file.stall_after ? 2 : 30)});

    auto error = download_once();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, row.error);
    ASSERT_TRUE(std::holds_alternative<download_state::Error>(tiny_state()));
    EXPECT_EQ(get_state().errors.size(), 1u);
    // The file in place stays usable.
    auto path = models::cached_transcription_model_path(kTiny);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(read_file(*path), old_model);
    // Named after the announced checksum, the partial file of a wrong one lies elsewhere.
    fs::path part = models::repository_folder(kRepo) / "blobs" /
                    (file.announced_sha256.value_or(sha) + ".part");
    if (row.part_left) {
      ASSERT_TRUE(fs::exists(part));
      EXPECT_EQ(fs::file_size(part), *row.part_left);
    } else {
      EXPECT_FALSE(fs::exists(part));
    }
  }
  // Lets go of the answer that the stall row left hanging.
  hub.release();
}

// What one transfer told its sink. It can cancel the transfer at the first piece and then
// take its time, as a slow disk would, while the hub goes on sending.
class CountingSink final : public models::DownloadSink {
 public:
  // With a token the sink cancels at the first piece; without one it just counts. The copy kept
  // here must share its state with the token given to the transfer, or cancelling it would stop
  // nothing.
  explicit CountingSink(std::optional<llm::CancelToken> cancel) : cancel_(std::move(cancel)) {}
  void start(std::uint64_t) override {}
  void report(std::uint64_t bytes) override {
    // A report of no bytes is not a piece of data and must not set off the cancellation.
    if (bytes == 0) return;
    // Pieces reported after the cancellation are counted apart, so that the test can demand that
    // there are none.
    if (cancel_ && cancel_->cancelled()) {
      after_cancel += bytes;
      return;
    }
    reported += bytes;
    if (cancel_) {
      cancel_->cancel();
      // Sleeping inside the report holds up its caller while more data can arrive from the hub.
      // The transfer then has to notice the cancellation before it reports the next piece.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  void finish() override {}

  std::uint64_t reported = 0;
  std::uint64_t after_cancel = 0;

 private:
  std::optional<llm::CancelToken> cancel_;
};

// Calls the download directly, without events or the listener, so that the sink sees each report
// and the returned error can be compared as it is.
TEST_F(HubDownload, ATransferStopsAtTheAnnouncedSizeAndAtItsCancellation) {
  struct Row {
    const char* name;
    // None lets the hub announce the true size.
    std::optional<std::uint64_t> announced_size;
    bool cancel_at_first_piece;
    std::string error;
  };
  const Row rows[] = {
      {"more bytes than announced", 1000, false,
       "The download of ggml-tiny.bin sent more than the 1000 bytes the model hub announced; it "
       "was removed"},
      {"cancelled while the hub sends", std::nullopt, true, "The download was cancelled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(cache_root());
    hub.put(kRepo, kTiny, {.bytes = model_bytes(), .announced_size = row.announced_size});
    llm::CancelToken cancel;
    // The transfer gets the token in both rows, but the sink gets it just where it is to cancel.
    CountingSink sink(row.cancel_at_first_piece ? std::optional(cancel) : std::nullopt);
    auto path = models::download_hub_file(kRepo, kTiny, sink, cancel);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), row.error);
    // An upper bound, since a cancelled transfer stops earlier. In the first row it means that the
    // sink hears of no more than 1000 bytes, although the hub has the whole model to send.
    EXPECT_LE(sink.reported, row.announced_size.value_or(model_bytes().size()));
    EXPECT_EQ(sink.after_cancel, 0u);
    // What the sink was told is what was written, and a cancelled download keeps it.
    std::error_code error;
    // This overload reports a missing file through the error code instead of throwing, and the row
    // without cancellation relies on that to see that the file is gone.
    const std::uintmax_t written = fs::file_size(part_file(), error);
    if (row.cancel_at_first_piece) {
      EXPECT_EQ(written, sink.reported);
    } else {
      EXPECT_TRUE(error) << "the partial file of a wrong download stays";
    }
  }
}

// A local conversation model with a vision model: both files, the main one first, then the
// success event and Downloaded.
TEST_F(HubDownload, DownloadsALocalConversationModelWithItsVisionFile) {
  // Different lengths and fill bytes make it show if the two files are swapped or mixed.
  const std::string main_bytes(300000, 'm');
  const std::string vision_bytes(200000, 'v');
  hub.put("someone/llm", "llm.gguf", {.bytes = main_bytes, .commit = "main1"});
  hub.put("someone/vision", "vision.gguf", {.bytes = vision_bytes, .commit = "vision1"});
  update_state([](AppStateContext& s) {
    ConversationModel local;
    local.name = "Local LLM";
    local.model = "llm.gguf";
    local.is_local = true;
    local.repository = "someone/llm";
    // The vision file names a repository of its own, so the download has to fetch from two
    // repositories for one model.
    local.vision = VisionModel{"vision.gguf", std::string("someone/vision"), true};
    local.download_state = download_state::Idle{};
    s.models_context.conversation_models.push_back(local);
  });

  // The request names the model by its file, "llm.gguf", not by its display name, and the success
  // event gives the same key back.
  ASSERT_TRUE(send_event(events::ActionDownloadConversationModel{"llm.gguf"}).ok());
  auto success = wait_for_event([](const Event& e) {
    return std::holds_alternative<events::DownloadConversationModelSuccess>(e);
  });
  ASSERT_TRUE(success.has_value()) << "no success event";
  EXPECT_EQ(std::get<events::DownloadConversationModelSuccess>(*success).value, "llm.gguf");
  settle();

  // Kept in a variable because the pointer below points into this copy.
  const AppStateContext state = get_state();
  const ConversationModel* model = nullptr;
  for (const auto& m : state.models_context.conversation_models) {
    if (m.model == "llm.gguf") model = &m;
  }
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(std::holds_alternative<download_state::Downloaded>(model->download_state));
  EXPECT_TRUE(state.errors.empty());
  // Asks the cache itself, so that the Downloaded in the state is backed by the files on disk.
  auto cached_state = models::conversation_model_cache_state(*model);
  ASSERT_TRUE(cached_state.ok());
  EXPECT_TRUE(std::holds_alternative<download_state::Downloaded>(*cached_state));
  auto main_file = models::cached_file("someone/llm", "llm.gguf");
  auto vision_file = models::cached_file("someone/vision", "vision.gguf");
  ASSERT_TRUE(main_file && vision_file);
  EXPECT_EQ(read_file(*main_file), main_bytes);
  EXPECT_EQ(read_file(*vision_file), vision_bytes);
  std::vector<std::string> fetched;
  for (const auto& r : hub.requests()) {
    if (r.path.starts_with("/cdn/")) fetched.push_back(r.path);
  }
  // The matcher is strict about order and number: the main file first, each file fetched once.
  EXPECT_THAT(fetched, ::testing::ElementsAre("/cdn/someone/llm/llm.gguf",
                                              "/cdn/someone/vision/vision.gguf"));
}

// Covers a download that ended after its last byte arrived but before the file was put in place.
// The next attempt has to finish from the disk alone.
TEST_F(HubDownload, CompletesAPartialFileThatIsAlreadyWhole) {
  hub.put(kRepo, kTiny, {.bytes = model_bytes()});
  fs::create_directories(part_file().parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the download looks at it.
  std::ofstream(part_file(), std::ios::binary) << model_bytes();

  EXPECT_EQ(download_once(), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<download_state::Downloaded>(tiny_state()));
  // Nothing was left to fetch, so no content request may go out; requests for metadata do not
  // count here.
  EXPECT_TRUE(content_ranges().empty());
  auto path = models::cached_transcription_model_path(kTiny);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(read_file(*path), model_bytes());
}

TEST_F(HubDownload, AFullDiskStopsTheDownloadResumably) {
  hub.put(kRepo, kTiny, {.bytes = model_bytes()});
  // By default this signal ends the process when a write passes the limit. Ignored, the write
  // fails with EFBIG instead, which is the "File too large" expected below.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // No file may grow past 200 000 bytes: writes beyond fail as on a full disk.
  rlimit limited = saved;
  // Lowers the soft limit and leaves the hard one, so that the process may raise it again
  // afterwards.
  limited.rlim_cur = 200000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto error = download_once();
  // Restored before the checks on the outcome, since a failed assertion leaves the test and the
  // limit would otherwise hold for the rest of the process.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Could not write the model file: File too large");
  ASSERT_TRUE(std::holds_alternative<download_state::Error>(tiny_state()));
  // What fitted below the limit is kept to the last byte, and the second download asks for
  // "bytes=200000-" accordingly.
  EXPECT_EQ(fs::file_size(part_file()), 200000u);

  EXPECT_EQ(download_once(), std::nullopt);
  EXPECT_EQ(content_ranges(), (std::vector<std::string>{"bytes=0-", "bytes=200000-"}));
  EXPECT_EQ(read_file(*models::cached_transcription_model_path(kTiny)), model_bytes());
}

TEST_F(HubDownload, ACancelledDownloadKeepsItsPartialFileAndReportsNothing) {
  // The stall holds the transfer in the middle, so the second request and the cancellation both
  // meet a running download.
  hub.put(kRepo, kTiny, {.bytes = model_bytes(), .stall_after = 30000});
  ASSERT_TRUE(send_event(events::ActionDownloadTranscriptionModel{kTiny}).ok());
  // Existence is checked first because file_size throws for a missing file.
  ASSERT_TRUE(
      wait_for([&] { return fs::exists(part_file()) && fs::file_size(part_file()) == 30000; }));
  // A second request while it runs does not start a second writer of the same file.
  ASSERT_TRUE(send_event(events::ActionDownloadTranscriptionModel{kTiny}).ok());
  ASSERT_TRUE(send_event(events::ActionCancelDownloadTranscriptionModel{kTiny}).ok());
  settle();
  EXPECT_TRUE(std::holds_alternative<download_state::Idle>(tiny_state()));
  // The hub is let go after the state was seen as Idle. The checks that follow show that a
  // transfer waking up late adds no bytes and reports no end.
  hub.release();
  settle();
  EXPECT_EQ(content_ranges().size(), 1u);
  for (const std::string& name : delivered_names()) {
    EXPECT_NE(name, "DownloadTranscriptionModelError");
    EXPECT_NE(name, "DownloadTranscriptionModelSuccess");
  }
  EXPECT_EQ(fs::file_size(part_file()), 30000u);
}

// The progress a transfer writes, for each kind of file.
TEST_F(HubDownload, ProgressIsWrittenInStepsOfMoreThanFivePercent) {
  // The two halves of a conversation download write their progress to a model in this list, so the
  // rows for them need an entry.
  update_state([](AppStateContext& s) {
    ConversationModel local;
    local.model = "local-llm";
    local.is_local = true;
    s.models_context.conversation_models.push_back(local);
  });
  // None stands for any state other than Downloading; after the reset to Idle it shows that no
  // progress was written.
  auto tiny_progress = [&] {
    auto state = tiny_state();
    auto* d = std::get_if<download_state::Downloading>(&state);
    return d ? std::optional<double>(d->progress) : std::nullopt;
  };
  auto local_progress = [&] {
    for (const auto& m : get_state().models_context.conversation_models) {
      if (m.model != "local-llm") continue;
      auto* d = std::get_if<download_state::Downloading>(&m.download_state);
      return d ? std::optional<double>(d->progress) : std::nullopt;
    }
    return std::optional<double>();
  };
  struct Row {
    const char* name;
    models::DownloadPart part;
    std::uint64_t total;
    // Sizes of single pieces, not running totals: {97, 3} reaches 97 and then 100 bytes.
    std::vector<std::uint64_t> reports;
    std::optional<double> shown;
    bool cancelled = false;
  };
  // Each half fills half of the scale: 40 of 100 bytes show as 0.4 / 2 = 0.2 for the main file and
  // 0.5 + 0.2 = 0.7 for the vision file. A value is written when it lies more than 0.05 beyond the
  // last one, so 0.05 from the start is not, nor is 1.0 after 0.97.
  const Row rows[] = {
      {"resume at 40 %", models::DownloadPart::Transcription, 100, {40}, 0.4},
      {"exactly 5 % is not enough", models::DownloadPart::Transcription, 100, {5}, std::nullopt},
      {"main half", models::DownloadPart::MainHalf, 100, {40}, 0.2},
      {"vision half", models::DownloadPart::VisionHalf, 100, {40}, 0.7},
      {"after 0.97 the last write is not made",
       models::DownloadPart::Transcription,
       100,
       {97, 3},
       0.97},
      {"an empty file writes nothing", models::DownloadPart::Transcription, 0, {0}, std::nullopt},
      // The cancel request has set the state; a piece still on its way must not undo that.
      {"a cancelled download writes nothing",
       models::DownloadPart::Transcription,
       100,
       {40},
       std::nullopt,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The state outlives a row: without the reset, the 0.4 of the first row would still show in
    // the second, which expects nothing.
    update_state([](AppStateContext& s) {
      for (auto& m : s.models_context.transcription_models)
        m.download_state = download_state::Idle{};
      for (auto& m : s.models_context.conversation_models)
        m.download_state = download_state::Idle{};
    });
    const bool transcription = row.part == models::DownloadPart::Transcription;
    llm::CancelToken cancel;
    if (row.cancelled) cancel.cancel();
    models::ModelDownloadProgress sink(transcription ? kTiny : "local-llm", row.part, cancel);
    sink.start(row.total);
    for (auto bytes : row.reports) sink.report(bytes);
    auto shown = transcription ? tiny_progress() : local_progress();
    if (row.shown) {
      ASSERT_TRUE(shown.has_value());
      EXPECT_DOUBLE_EQ(*shown, *row.shown);
    } else {
      EXPECT_FALSE(shown.has_value());
    }
  }
}

}  // namespace
}  // namespace dravik::testing
