#pragma once

// The pipeline's entries from the transcript on: transformation, tool calls, text output and
// captures, installed into conversation_pipeline() once at start-up.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "conversation/llm_round.h"
#include "platform/global_keys.h"
#include "state/processor.h"

namespace dravik::conversation {

struct OutputOptions {
  std::string service_api_base;  // ends in "/api"; the account token goes only there
  std::uint16_t local_llm_port = 5001;
  std::filesystem::path cache_dir;  // its "audio" folder takes the screenshots
  ChatTimeouts chat_timeouts;
  // The shortcut layer: a paste waits until the keys it reports held are up.
  std::weak_ptr<platform::GlobalKeys> keys;
};

// Where the requests go and where the main thread is; set by install_output_pipeline.
struct OutputContext {
  AppHandle* app = nullptr;
  std::string service_api_base;
  std::string local_server_base;  // "http://127.0.0.1:<port>/v1"
  std::filesystem::path cache_dir;
  ChatTimeouts chat_timeouts;
  std::weak_ptr<platform::GlobalKeys> keys;
};

const OutputContext& output_context();

// Fills the transformation, tool-call, follow-up, paste, clipboard, screenshot and
// selected-text entries. Call before the conversation listener runs.
void install_output_pipeline(AppHandle& app, OutputOptions options);

}  // namespace dravik::conversation
