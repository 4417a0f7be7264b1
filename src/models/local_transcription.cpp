#include "models/local_transcription.h"

#include <ggml-cpu.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <whisper.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/utf8.h"
#include "log/log.h"
#include "log/modules.h"
#include "log/trace.h"
#include "models/model_cache.h"
#include "models/transcription_worker.h"
#include "records/languages_json.h"
#include "state/state.h"

namespace dravik::models {
namespace {

void on_whisper_log(ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;  // ggml continues lines with bare dots and newlines
  switch (level) {
    case GGML_LOG_LEVEL_ERROR:
      whisper_log().error("{}", line);
      break;
    case GGML_LOG_LEVEL_WARN:
      whisper_log().warn("{}", line);
      break;
    case GGML_LOG_LEVEL_NONE:
    case GGML_LOG_LEVEL_INFO:
    case GGML_LOG_LEVEL_CONT:
      whisper_log().info("{}", line);
      break;
    case GGML_LOG_LEVEL_DEBUG:
      whisper_log().debug("{}", line);
      break;
  }
}

struct ContextDeleter {
  void operator()(whisper_context* context) const { whisper_free(context); }
};
struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// What identifies the file a loaded model came from: a replaced or re-downloaded file differs.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{
      info.st_dev, info.st_ino, info.st_size,
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The worker's own: no other thread touches it, so nothing is locked around an inference.
struct LoadedModel {
  std::string path;
  FileIdentity identity;
  std::unique_ptr<whisper_context, ContextDeleter> context;
  // Kept between runs, with its buffers allocated and faulted in; made with the context.
  std::unique_ptr<whisper_state, StateDeleter> state;

  void release() {
    state.reset();
    context.reset();
    path.clear();
  }
};

// Never destroyed: a transcription may still run while the process exits.
LoadedModel& loaded() {
  static LoadedModel* model = new LoadedModel();
  return *model;
}

std::string language_code(Language language) {
  for (const auto& c : json::Enum<Language>::cases) {
    if (c.value == language) return std::string(c.name);
  }
  return "auto";
}

// The model for `path`, loading it unless the loaded one came from that very file.
Result<whisper_context*> model_for(LoadedModel& model, const std::string& path) {
  auto identity = identity_of(path);
  if (model.context && identity && model.path == path && model.identity == *identity) {
    return model.context.get();
  }
  model.release();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  model.context.reset(whisper_init_from_file_with_params_no_state(path.c_str(), params));
  if (!model.context || !identity) {
    model.release();
    return Error{"Failed to create whisper context"};
  }
  model.path = path;
  model.identity = *identity;
  model.state.reset(
      whisper_init_state(model.context.get()));  // a failure is told when it is needed
  return model.context.get();
}

// Runs `work` on the transcription worker and hands its result back to the caller. The worker
// owns the promise, which the caller may no longer have once the result is set.
template <class Work>
auto on_worker(Work work) -> decltype(work()) {
  if (on_transcription_worker()) return work();
  auto done = std::make_shared<std::promise<decltype(work())>>();
  auto result = done->get_future();
  post_transcription_work([done, &work] { done->set_value(work()); });
  return result.get();
}

struct Samples {
  std::vector<float> data;
};

Result<Samples> read_samples(const std::string& audio_path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(audio_path.c_str(), SFM_READ, &info));
  if (!file) return Error{"Failed to open wav reader"};
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const bool is_float = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  const int bits = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 8
                   : subtype == SF_FORMAT_PCM_16                              ? 16
                   : subtype == SF_FORMAT_PCM_24                              ? 24
                   : subtype == SF_FORMAT_DOUBLE                              ? 64
                                                                              : 32;
  say(fmt::format(
      "WAV file spec: channels={}, sample_rate={}, bits_per_sample={}, sample_format={}",
      info.channels, info.samplerate, bits, is_float ? "Float" : "Int"));
  Samples samples;
  const auto count =
      static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels);
  samples.data.assign(count, 0.0f);
  // Only 32-bit float samples are speech to the model; any other format reaches it as silence,
  // with its length kept.
  if (subtype == SF_FORMAT_FLOAT) {
    const sf_count_t read =
        sf_read_float(file.get(), samples.data.data(), static_cast<sf_count_t>(count));
    (void)read;  // samples that cannot be read stay 0.0
  }
  say(fmt::format("Audio data length: {} samples", count));
  return samples;
}

Result<std::string> run_whisper(LoadedModel& model, const std::vector<float>& samples,
                                const std::string& language, const std::string& prompt) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = 1;
  params.beam_search.patience = 1.0f;
  params.language = language.c_str();
  params.initial_prompt = prompt.c_str();

  if (!model.state) model.state.reset(whisper_init_state(model.context.get()));
  if (!model.state) return Error{"Failed to create whisper state"};
  whisper_state* state = model.state.get();
  bool failed = false;
  try {
    failed = whisper_full_with_state(model.context.get(), state, params, samples.data(),
                                     static_cast<int>(samples.size())) != 0;
  } catch (const std::exception& e) {
    // A model file cut short inside its header loads as an empty model that throws here.
    conversation_log().error("whisper.cpp failed: {}", e.what());
    failed = true;
  }
  if (failed) {
    model.state.reset();  // a run that broke off may have left it half done
    return Error{"Failed to transcribe audio"};
  }
  std::string text;
  const int segments = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < segments; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state, i);
    if (segment == nullptr || !is_valid_utf8(segment)) return Error{"Failed to get segment text"};
    text += segment;
    text += ' ';
  }
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string glossary_prompt(const std::vector<std::string>& dictionary) {
  std::string prompt = "Glossary: ";
  for (std::size_t i = 0; i < dictionary.size(); ++i) {
    if (i > 0) prompt += ", ";
    prompt += dictionary[i];
  }
  return prompt;
}

void prepare_local_transcription() { ggml_cpu_init(); }

void route_whisper_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(&on_whisper_log, nullptr); });
}

Result<std::string> transcribe_locally(const std::string& audio_path, Language language,
                                       const std::string& model_id) {
  return on_worker([&]() -> Result<std::string> {
    route_whisper_log();
    say("Local transcription using file: " + audio_path);
    LoadedModel& model = loaded();
    auto model_path = cached_transcription_model_path(model_id);
    if (!model_path) {
      model.release();  // its file is gone
      return Error{model_path.error()};
    }
    auto context = model_for(model, *model_path);
    if (!context) return Error{context.error()};
    trace_mark("dictation.model_ready");
    auto samples = read_samples(audio_path);
    if (!samples) return Error{samples.error()};
    if (samples->data.size() < kMinimumSamples) {
      return Error{"The audio file is too short to be transcribed. Please try again."};
    }
    const std::string prompt = glossary_prompt(get_state().conversation_context.dictionary);
    if (prompt.find('\0') != std::string::npos) return Error{"Initial prompt contains null byte"};
    Result<std::string> text = run_whisper(model, samples->data, language_code(language), prompt);
    trace_mark("dictation.inference_done");
    return text;
  });
}

void prepare_whisper_model(std::optional<std::string> model_id) {
  post_transcription_work([model_id = std::move(model_id)] {
    route_whisper_log();
    LoadedModel& model = loaded();
    auto path = model_id ? cached_transcription_model_path(*model_id)
                         : Result<std::string>(Error{"no transcription model"});
    if (!path) {
      model.release();  // a service model, or a file that is gone: the loaded one only holds memory
      return;
    }
    if (auto context = model_for(model, *path); !context) {
      conversation_log().error("Could not load {}: {}", *path, context.error());
    }
  });
}

}  // namespace dravik::models
