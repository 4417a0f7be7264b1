#pragma once

// What the local-transcription benches compare Dravik with: a generated model placed in the
// model cache, and a bare program calling whisper.cpp directly with Dravik's parameters.

#include <string>

#include "support/generated_model.h"

struct whisper_context;
struct whisper_state;

namespace dravik::bench {

// The generated model as the file `file_name` of the whisper repository's snapshot "bench".
void place_model(const std::string& file_name, testing::GeneratedModel kind);

class BareWhisper {
 public:
  explicit BareWhisper(const std::string& model_path);
  ~BareWhisper();
  BareWhisper(const BareWhisper&) = delete;
  BareWhisper& operator=(const BareWhisper&) = delete;

  // The text of the mono WAV file in `language` (a whisper code, or "auto", which costs a
  // detection pass of its own). The inference state is made with the context and kept, as
  // whisper.cpp's own whisper_full keeps it from one run to the next.
  std::string transcribe(const std::string& wav, const std::string& language);

 private:
  whisper_context* context_ = nullptr;
  whisper_state* state_ = nullptr;
};

}  // namespace dravik::bench
