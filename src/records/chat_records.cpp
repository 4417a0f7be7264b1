/*
 * Wraps the JSON templates in two plain functions: chunks are parsed from text, and messages
 * become JSON values.
 */
#include "records/chat_records_json.h"

namespace dravik::llm {

Result<ChatCompletionChunk> chat_completion_chunk_from_json(std::string_view text) {
  return json::from_text<ChatCompletionChunk>(text);
}

nlohmann::json chat_completion_message_to_json(const ChatCompletionMessage& message) {
  return json::Codec<ChatCompletionMessage>::to_value(message);
}

}  // namespace dravik::llm
