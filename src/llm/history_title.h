#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "llm/http_client.h"

namespace dravik::llm {

// What the history asks a title for, taken from the conversation model's
// configuration and the signed-in account.
struct TitleCompletionRequest {
  std::string service_api_base_url;  // the account token is only ever sent to this origin
  std::string model_url;             // the configuration's endpoint base
  std::string model;                 // the configuration's model name
  std::optional<std::string> model_api_key;
  std::optional<std::string> account_token;
  std::string transcript;
};

// Asks the model for a short title of the conversation; at most 60
// characters, "New Chat" when the answer gives nothing usable.
Result<std::string> request_history_title(const HttpClient& client,
                                          const TitleCompletionRequest& request,
                                          const CancelToken& cancel = {});

// The title held by the model's answer: its "title" when the answer is a JSON
// object holding one as text, else the answer itself; trimmed, cut to 60
// characters, "New Chat" when empty.
std::string history_title_from_answer(std::string_view answer);

}  // namespace dravik::llm
