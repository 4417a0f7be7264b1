// Local transcription with whisper.cpp on generated model files: the known transcript, the
// loaded model kept between dictations and prepared before them, the models listener going on
// while an inference runs, the error texts, and whisper.cpp's log in ours.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "log/log.h"
#include "models/local_transcription.h"
#include "models/model_cache.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/generated_model.h"
#include "support/log_capture.h"
#include "support/models_world.h"

namespace dravik::testing {
namespace {
namespace fs = std::filesystem;

// ModelsTest supplies the running processor and the temporary home. Here each test also gets a
// loadable ggml-tiny.bin in the cache and a short recording, so a test only has to damage or
// replace the part it is about.
class LocalTranscription : public ModelsTest {
 protected:
  void SetUp() override {
    // The base SetUp removes the whole cache folder, so the model file can only be placed after
    // it.
    ModelsTest::SetUp();
    models::prepare_whisper_model(std::nullopt);  // each test starts without a loaded model
    place_in_cache(std::string(models::kWhisperRepository), "ggml-tiny.bin", chained_model());
    wav = home() / "recording.wav";
    // 80000 samples are 5 s at whisper's 16 kHz, well above the 20000 samples below which a
    // recording is refused.
    write_float_wav(wav, 5 * 16000);
  }
  // The bytes are generated on the first call and shared by the later tests of the process.
  // Callers get a reference to the static string, so it stays valid for as long as they need it.
  static const std::string& chained_model() {
    static const std::string bytes = generated_model_bytes(GeneratedModel::Chained);
    return bytes;
  }
  fs::path wav;
};

// The first call has to load the file, because SetUp dropped any kept model, and the second can
// use the kept one. Equal results show that no state left by the first inference changes the next.
TEST_F(LocalTranscription, GivesTheGeneratedModelsTranscriptColdAndWarmAlike) {
  auto cold = models::transcribe_locally(wav.string(), Language::Auto, "ggml-tiny.bin");
  ASSERT_TRUE(cold.ok()) << cold.error();
  EXPECT_EQ(*cold, kGeneratedTranscript);
  auto warm = models::transcribe_locally(wav.string(), Language::Auto, "ggml-tiny.bin");
  ASSERT_TRUE(warm.ok()) << warm.error();
  EXPECT_EQ(*warm, *cold);  // byte for byte
  auto english = models::transcribe_locally(wav.string(), Language::English, "ggml-tiny.bin");
  ASSERT_TRUE(english.ok()) << english.error();
  EXPECT_EQ(*english, *cold);
}

TEST_F(LocalTranscription, SendsWhisperLogLinesToOurLog) {
  // The pattern writes the logger's name, a colon and the message, so one prefix match below
  // checks both that the line came through the whisper_cpp logger and that whisper.cpp wrote it.
  auto sink = std::make_shared<LogLines>("%n: %v");
  set_log_sinks({sink}, spdlog::level::info);
  ::testing::internal::CaptureStderr();
  auto text = models::transcribe_locally(wav.string(), Language::Auto, "ggml-tiny.bin");
  const std::string terminal = ::testing::internal::GetCapturedStderr();
  // The sinks are global. They are reset before the first ASSERT, which would leave the test early
  // and keep this sink installed for the tests after it.
  set_log_sinks({}, spdlog::level::info);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(terminal, "");
  EXPECT_THAT(sink->lines(), ::testing::Contains(::testing::StartsWith("whisper_cpp: whisper_")));
}

// Counts lines that contain the text, not occurrences: a line holding it twice still counts once.
std::size_t lines_with(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

TEST_F(LocalTranscription, AChosenLocalModelIsLoadedBeforeItsFirstDictation) {
  auto sink = std::make_shared<LogLines>("%n: %v");
  set_log_sinks({sink}, spdlog::level::info);
  ASSERT_TRUE(send_event(events::ActionChangeTranscriptionModel{"ggml-tiny.bin"}).ok());
  // A loaded machine may take a while to read the model and make its state.
  bool loaded = false;
  // One wait_for gives up after 20 s, so three rounds allow about a minute. The loop ends at the
  // first success.
  for (int wait = 0; wait < 3 && !loaded; ++wait) {
    loaded = wait_for([&] { return lines_with(sink->lines(), "loading model from") == 1; });
  }
  auto text = models::transcribe_locally(wav.string(), Language::Auto, "ggml-tiny.bin");
  // The lines are copied only after the dictation, so a second load by transcribe_locally would
  // raise the count from 1 to 2 and fail the last check.
  const std::vector<std::string> lines = sink->lines();
  set_log_sinks({}, spdlog::level::info);
  EXPECT_TRUE(loaded) << "nothing was loaded after the choice";
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, kGeneratedTranscript);
  EXPECT_EQ(lines_with(lines, "loading model from"), 1u) << "the dictation loaded it again";
}

// Choosing another model, a finished download and a deletion are all handled while a long
// inference runs: the models listener hands its changes to the transcription worker and
// never waits for it, so no listener stalls during a dictation.
TEST_F(LocalTranscription, TheModelsListenerGoesOnWhileAnInferenceRuns) {
  // Four windows of 30 s at 16 kHz make 1920000 samples, enough work for the inference to be still
  // running while the events below are handled.
  constexpr int kWindows = 4;  // of whisper's 30 s each, with the phrase in each
  const fs::path long_wav = home() / "long.wav";
  write_float_wav(long_wav, kWindows * 30 * 16000);
  // Marks left by earlier tests are in the same list. Remembering its length first lets
  // since_start look only at what this test adds.
  const std::size_t marks = trace_marks().size();
  auto since_start = [&] {
    auto all = trace_marks();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(marks), all.end());
  };
  // The inference needs its own thread, as transcribe_locally blocks until the text is there. If
  // an ASSERT leaves the test early, the future's destructor waits for that thread, so the
  // captured path outlives its use.
  auto inference = std::async(std::launch::async, [&] {
    return models::transcribe_locally(long_wav.string(), Language::Auto, "ggml-tiny.bin");
  });
  // Events sent before this mark could be handled while the model is still loading, which would
  // not show that the listener goes on during an inference.
  ASSERT_TRUE(wait_for([&] { return lines_with(since_start(), "dictation.model_ready") == 1; }));

  for (Event event : {Event{events::ActionChangeTranscriptionModel{"ggml-base.bin"}},
                      Event{events::DownloadTranscriptionModelSuccess{"ggml-small.bin"}},
                      Event{events::ActionDeleteTranscriptionModel{"ggml-base.bin"}}}) {
    ASSERT_TRUE(send_event(std::move(event)).ok());
  }
  // The marker event of settle is sent after the three above, so the inference is only looked at
  // once the marker has come through the processor.
  settle();
  // No finished mark yet means that the inference was still running when the events had gone
  // through. A listener waiting for the worker would have let the mark appear first.
  EXPECT_EQ(lines_with(since_start(), "dictation.inference_done"), 0u)
      << "the listener waited for the inference";
  // No ggml-small.bin was placed in the cache, so its Downloaded state can only come from the
  // success event.
  for (const auto& model : get_state().models_context.transcription_models) {
    if (model.model == "ggml-small.bin") {
      EXPECT_TRUE(std::holds_alternative<download_state::Downloaded>(model.download_state));
    }
  }

  auto text = inference.get();
  ASSERT_TRUE(text.ok()) << text.error();
  // Each window gives the phrase once and two spaces separate them, so four windows give the
  // phrase followed by three times two spaces and the phrase.
  std::string phrases = kGeneratedTranscript;
  for (int i = 1; i < kWindows; ++i) phrases += std::string("  ") + kGeneratedTranscript;
  EXPECT_EQ(*text, phrases);
}

TEST_F(LocalTranscription, ReloadsAModelWhoseFileWasReplacedOrDeleted) {
  // This loads the good model and keeps it, so the calls below would still succeed if the kept
  // model were used without looking at the file again.
  ASSERT_TRUE(models::transcribe_locally(wav.string(), Language::Auto, "ggml-tiny.bin").ok());
  // Replaced by a file that does not load: the old model must not answer for it.
  place_in_cache(std::string(models::kWhisperRepository), "ggml-tiny.bin", "not a model", "c0ffee",
                 "other");
  auto replaced = models::transcribe_locally(wav.string(), Language::Auto, "ggml-tiny.bin");
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(), "Failed to create whisper context");
  // With the whole cache gone the failure moves one step earlier: the file is no longer found, so
  // no load is tried and the text differs from the one above.
  fs::remove_all(cache_root());
  auto deleted = models::transcribe_locally(wav.string(), Language::Auto, "ggml-tiny.bin");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), "Failed to get transcription model");
}

TEST_F(LocalTranscription, ErrorTexts) {
  const std::string model = chained_model();
  const fs::path short_wav = home() / "short.wav";
  // One sample below the shortest accepted recording; 20000 samples are accepted in the length
  // test below.
  write_float_wav(short_wav, 19999);
  const fs::path not_wav = home() / "not.wav";
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // file is read.
  std::ofstream(not_wav) << "RIFF?";
  struct Row {
    const char* name;
    std::function<void()> prepare;
    fs::path audio;
    std::string error;
  };
  const std::string repo(models::kWhisperRepository);
  const Row rows[] = {
      {"not in the cache", [&] { fs::remove_all(cache_root()); }, wav,
       "Failed to get transcription model"},
      {"not a model", [&] { place_in_cache(repo, "ggml-tiny.bin", "garbage", "c1", "e1"); }, wav,
       "Failed to create whisper context"},
      // Cut short inside its vocabulary, the file loads as an empty model that throws in inference.
      {"truncated model",
       [&] { place_in_cache(repo, "ggml-tiny.bin", model.substr(0, 64376 + 1000), "c2", "e2"); },
       wav, "Failed to transcribe audio"},
      {"not a wav file", [] {}, not_wav, "Failed to open wav reader"},
      {"19999 samples", [] {}, short_wav,
       "The audio file is too short to be transcribed. Please try again."},
      {"NUL in the dictionary",
       [] {
         update_state([](AppStateContext& s) {
           // The length is given because a plain C string would end at the NUL and leave just "a",
           // which is a valid dictionary entry.
           s.conversation_context.dictionary = {std::string("a\0b", 3)};
         });
       },
       wav, "Initial prompt contains null byte"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    models::prepare_whisper_model(std::nullopt);
    // Each row starts from a good model in the cache and none in memory. The row's own change must
    // come last: its place_in_cache points refs/main at another commit, and this call points it
    // back for the next row.
    place_in_cache(repo, "ggml-tiny.bin", model);
    row.prepare();
    auto text = models::transcribe_locally(row.audio.string(), Language::Auto, "ggml-tiny.bin");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), row.error);
    update_state([](AppStateContext& s) { s.conversation_context.dictionary.clear(); });
  }
}

TEST_F(LocalTranscription, TakesAnyLengthFromTwentyThousandSamplesAndAnySampleFormat) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> write;
  };
  const Row rows[] = {
      {"20000 float samples", [](const fs::path& p) { write_float_wav(p, 20000); }},
      // Integer samples reach whisper.cpp as silence, their number kept.
      {"16-bit samples", [](const fs::path& p) { write_int16_wav(p, 40000); }},
      {"two channels", [](const fs::path& p) { write_float_wav(p, 40000, 2); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = home() / (std::string(row.name) + ".wav");
    row.write(path);
    auto text = models::transcribe_locally(path.string(), Language::Auto, "ggml-tiny.bin");
    ASSERT_TRUE(text.ok()) << text.error();
    // The same text is expected even for the integer samples, which arrive as silence: the
    // generated model's answer does not depend on the sound, so the rows test reading and length,
    // not recognition.
    EXPECT_EQ(*text, kGeneratedTranscript);
  }
}

TEST(GlossaryPrompt, JoinsTheDictionaryInOrder) {
  // An empty dictionary still gives the prefix with its trailing space, not an empty prompt.
  EXPECT_EQ(models::glossary_prompt({}), "Glossary: ");
  EXPECT_EQ(models::glossary_prompt({"alpha", "beta"}), "Glossary: alpha, beta");
}

}  // namespace
}  // namespace dravik::testing
