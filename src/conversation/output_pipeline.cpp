/*
 * Connects the output steps to the process-wide pipeline entries and keeps the settings they
 * share. install_output_pipeline fills one static OutputContext, read elsewhere through
 * output_context, and then sets the entries. Neither is guarded by a lock, so this has to be done
 * before other threads use them.
 */
#include "conversation/output_pipeline.h"

#include <fmt/format.h>

#include "conversation/captures.h"
#include "conversation/text_output.h"
#include "conversation/tool_calls.h"
#include "conversation/transformation.h"

namespace dravik::conversation {
namespace {

OutputContext& mutable_context() {
  static OutputContext context;
  return context;
}

}  // namespace

const OutputContext& output_context() { return mutable_context(); }

void install_output_pipeline(AppHandle& app, OutputOptions options) {
  OutputContext& context = mutable_context();
  // Kept as a pointer here and captured by reference in the paste entry below, so the AppHandle
  // must outlive both.
  context.app = &app;
  context.service_api_base = std::move(options.service_api_base);
  // The loopback address itself: "localhost" may name ::1, where the server may not listen.
  context.local_server_base = fmt::format("http://127.0.0.1:{}/v1", options.local_llm_port);
  context.cache_dir = std::move(options.cache_dir);
  context.chat_timeouts = options.chat_timeouts;
  context.keys = std::move(options.keys);

  ConversationPipeline& pipeline = conversation_pipeline();
  pipeline.start_transformation = start_transformation;
  pipeline.start_tool_call = start_tool_call;
  pipeline.start_follow_up = start_follow_up;
  pipeline.paste_on_main_thread = [&app](std::string text) { run_paste_on_main_thread(text, app); };
  pipeline.copy_to_clipboard = copy_to_clipboard;
  pipeline.start_screenshot = start_screenshot;
  pipeline.copy_selected_text = copy_text_from_clipboard;
}

}  // namespace dravik::conversation
