#pragma once

// Transcription by the service API's OpenAI-compatible endpoint: "whisper-1" for the model
// "use_openai", "voxtral-mini-2507" for "use_mistral".

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "llm/http_client.h"
#include "records/languages.h"

namespace dravik::conversation {

// The time-outs of every transcription request; tests shorten them.
void set_transcription_http_settings(llm::HttpClientSettings settings);

Result<std::string> transcribe_with_service_whisper(const std::string& audio_path,
                                                    const std::optional<std::string>& token,
                                                    Language language,
                                                    const llm::CancelToken& cancel = {});

Result<std::string> transcribe_with_service_voxtral(const std::string& audio_path,
                                                    const std::optional<std::string>& token,
                                                    const llm::CancelToken& cancel = {});

}  // namespace dravik::conversation
