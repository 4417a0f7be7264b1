/*
 * Puts a generated model into the model cache's folder layout and runs whisper.cpp directly on a
 * WAV file. The constructor loads the model and makes the inference state once, so timing
 * construction with the first transcribe gives a cold run and a later transcribe a warm one.
 */
#include "bare_whisper.h"

#include <sndfile.h>
#include <whisper.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "models/model_cache.h"

namespace dravik::bench {

namespace fs = std::filesystem;

void place_model(const std::string& file_name, testing::GeneratedModel kind) {
  const fs::path folder = models::repository_folder(models::kWhisperRepository);
  fs::create_directories(folder / "blobs");
  fs::create_directories(folder / "refs");
  fs::create_directories(folder / "snapshots" / "bench");
  testing::write_generated_model(folder / "blobs" / file_name, kind);
  // The ref's text names the snapshot folder, so "bench" has to match the folder made above.
  std::ofstream(folder / "refs" / "main") << "bench";
  // A relative link target is resolved from the link's own folder: two steps up from
  // snapshots/bench is the repository folder, then blobs.
  fs::create_symlink(fs::path("..") / ".." / "blobs" / file_name,
                     folder / "snapshots" / "bench" / file_name);
}

BareWhisper::BareWhisper(const std::string& model_path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  context_ = whisper_init_from_file_with_params_no_state(model_path.c_str(), params);
  state_ = whisper_init_state(context_);
}

BareWhisper::~BareWhisper() {
  // The state was made from the context, so it goes first.
  whisper_free_state(state_);
  whisper_free(context_);
}

std::string BareWhisper::transcribe(const std::string& wav, const std::string& language) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  // Counts single values, as sf_read_float does: 5 s of mono sound at 16 kHz is 80000. Nothing
  // here resamples or mixes channels.
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = 1;
  params.beam_search.patience = 1.0f;
  params.language = language.c_str();
  params.initial_prompt = "Glossary: ";
  whisper_full_with_state(context_, state_, params, samples.data(),
                          static_cast<int>(samples.size()));
  std::string text;
  // The results lie in the separate state, hence the _from_state calls. Each segment is followed
  // by a space, the last one included.
  for (int i = 0; i < whisper_full_n_segments_from_state(state_); ++i) {
    text += whisper_full_get_segment_text_from_state(state_, i);
    text += ' ';
  }
  return text;
}

}  // namespace dravik::bench
