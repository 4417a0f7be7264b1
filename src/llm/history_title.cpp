/*
 * Asks a chat model for a short conversation title and turns whatever it answers into text fit to
 * show. request_history_title picks the credentials, sends the instructions and the transcript
 * with a JSON schema for the reply, and hands the answer to history_title_from_answer. That step
 * tolerates a model that ignores the schema, so only a failed request reaches the caller as an
 * error.
 */
#include "llm/history_title.h"

#include "base/utf8.h"
#include "json/node.h"
#include "llm/openai_client.h"

namespace dravik::llm {
namespace {

// Counted in code points, not bytes. The prompt asks for under 50 characters, but a model may
// overrun that, so this is the bound enforced.
constexpr std::size_t kMaxTitleScalars = 60;

constexpr const char* kTitlePrompt =
    "You are a helpful assistant that creates concise, descriptive titles for conversations. "
    "Create a short "
    "title (2-5 words, under 50 characters) that captures the main topic, request, or question "
    "from the "
    "conversation. Use the same language as the conversation. Examples: 'Firewall DLP Block "
    "Explanation', "
    "'Copying Document Issues', 'Startup Tweet Ideas', 'CSS vs Tailwind'. Respond with a JSON "
    "object "
    "containing the title field.";

nlohmann::json title_response_format() {
  return {
      {"type", "json_schema"},
      {"json_schema",
       {{"name", "title_response"},
        {"schema",
         {{"type", "object"},
          {"properties",
           {{"title",
             {{"type", "string"}, {"description", "A concise title for the conversation"}}}}},
          {"required", nlohmann::json::array({"title"})},
          {"additionalProperties", false}}}}},
  };
}

// Cuts just before the start of code point number count + 1, so a well-formed UTF-8 sequence is
// not split. Bytes of the form 10xxxxxx continue a character and don't count: with count 1, "éa"
// gives the two bytes of "é".
std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// The model's own key first, wherever the model lives; without one, the account token for the
// service API alone, and nothing for any other endpoint.
std::optional<std::string> title_authorization(const TitleCompletionRequest& request) {
  if (request.model_api_key && !request.model_api_key->empty())
    return bearer_authorization(request.model_api_key);
  // The path plays no part in this match, but another scheme or port, or a URL that can't be
  // parsed, leaves the request without the account token.
  if (same_origin(request.model_url, request.service_api_base_url)) {
    return bearer_authorization(request.account_token);
  }
  return std::nullopt;
}

}  // namespace

std::string history_title_from_answer(std::string_view answer) {
  std::string_view trimmed = trim_white_space(answer);
  std::string title;
  auto node = json::parse_text(trimmed);
  const json::Node* title_node = nullptr;
  if (node && node->is(json::Node::Type::Object)) {
    // The last of repeated keys counts, as in a JSON value.
    for (const auto& [key, value] : node->object) {
      if (key == "title") title_node = &value;
    }
  }
  // A "title" of another type, such as a number, counts as missing and the raw answer is used; an
  // empty string is taken and ends as "New Chat".
  if (title_node && title_node->is(json::Node::Type::String)) {
    title = first_scalars(title_node->string, kMaxTitleScalars);
  } else {
    title = first_scalars(trimmed, kMaxTitleScalars);
  }
  return title.empty() ? "New Chat" : title;
}

Result<std::string> request_history_title(const HttpClient& client,
                                          const TitleCompletionRequest& request,
                                          const CancelToken& cancel) {
  DateTime now = utc_now();
  ChatCompletionRequest chat{
      .endpoint = {request.model_url, title_authorization(request)},
      .model = request.model,
      .messages = {ChatCompletionTextMessage{
                       "system", {ChatCompletionMessageContentText{kTitlePrompt}}, now},
                   ChatCompletionTextMessage{
                       "user",
                       {ChatCompletionMessageContentText{
                           "Create a title for this conversation:\n\n" + request.transcript}},
                       now}},
  };
  auto answer = request_chat_completion(client, std::move(chat), title_response_format(), cancel);
  if (!answer) return Error{answer.error()};
  return history_title_from_answer(*answer);
}

}  // namespace dravik::llm
