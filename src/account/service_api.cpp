#include "account/service_api.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/body_text.h"
#include "json/api.h"
#include "json/text_writer.h"
#include "records/account_json.h"
#include "records/releases_json.h"

namespace dravik::account {
namespace {

struct Settings {
  std::mutex mutex;
  ServiceApiSettings value;
};

Settings& settings() {
  static Settings s;
  return s;
}

// The account and release answers are small JSON documents; more is a broken or hostile server.
constexpr std::size_t kMaxAnswerBytes = 1u << 20;

// A request that got an answer: its status, whole body and the type its header names.
struct Answer {
  int status = 0;
  std::string body;
  std::optional<std::string> content_type;
};

// `body_error` is set when the body could not be read to its end (a broken or stalled transfer,
// or an answer larger than kMaxAnswerBytes).
Result<Answer> send(const llm::HttpRequest& request, const llm::HttpClientSettings& http,
                    std::string& body_error) {
  // A new client per request: nothing is shared between requests.
  llm::HttpClient client(http);
  Result<llm::HttpResponse> response = client.open(request);
  if (!response.ok()) return make_error(response.error());
  Answer answer{response->status(), {}, response->header("Content-Type")};
  Result<std::string> body = response->read_to_end(kMaxAnswerBytes);
  if (!body.ok()) {
    body_error = body.error();
  } else {
    answer.body = std::move(*body);
  }
  return answer;
}

// One accounts request: the record on a 2xx answer, the service's message otherwise.
template <class T>
Result<T> accounts_request(const std::string& path, const nlohmann::json& body,
                           AccountsFailure* failure) {
  AccountsFailure unused = AccountsFailure::Unanswered;
  AccountsFailure& kind = failure != nullptr ? *failure : unused;
  kind = AccountsFailure::Unanswered;
  const ServiceApiSettings api = service_api_settings();
  llm::HttpRequest request{
      .method = llm::HttpMethod::Post,
      .url = api.base_url + "/accounts" + path,
      .headers = {{"Content-Type", "application/json"},
                  // The accounts requests carry no token: the header holds the scheme alone.
                  {"Authorization", "Bearer "}},
      .body = json::value_to_text(body),
  };
  std::string body_error;
  Result<Answer> answer = send(request, api.http, body_error);
  if (!answer.ok()) return make_error(kFailedToLogin);
  if (!body_error.empty()) {
    return make_error(fmt::format("The service's answer could not be read: {}", body_error));
  }
  if (answer->status >= 200 && answer->status <= 299) {
    Result<T> record = json::from_text<T>(answer->body);
    if (!record.ok()) {
      return make_error(
          fmt::format("The service sent an answer that cannot be read: {}", record.error()));
    }
    return std::move(*record);
  }
  Result<ErrorResponse> error = json::from_text<ErrorResponse>(answer->body);
  if (!error.ok()) {
    return make_error(fmt::format("The service answered {} with a body that cannot be read: {}",
                                  llm::status_text(answer->status), error.error()));
  }
  kind = AccountsFailure::Refused;
  return make_error(std::move(error->message));
}

}  // namespace

void set_service_api_settings(ServiceApiSettings value) {
  std::lock_guard lock(settings().mutex);
  settings().value = std::move(value);
}

ServiceApiSettings service_api_settings() {
  std::lock_guard lock(settings().mutex);
  return settings().value;
}

Result<std::string> api_login(const std::string& email, AccountsFailure* failure) {
  Result<LoginResponse> response =
      accounts_request<LoginResponse>("/login", {{"email", email}}, failure);
  if (!response.ok()) return make_error(response.error());
  return std::move(response->message);
}

Result<LoginVerifyResponse> api_login_verify(const LoginVerifyPayload& payload,
                                             AccountsFailure* failure) {
  return accounts_request<LoginVerifyResponse>(
      "/login-verify", {{"code", payload.code}, {"email", payload.email}}, failure);
}

Result<std::vector<Release>> api_get_releases() {
  const ServiceApiSettings api = service_api_settings();
  llm::HttpRequest request{
      .method = llm::HttpMethod::Get,
      .url = api.base_url + "/releases",
      .headers = {{"Content-Type", "application/json"}},
  };
  std::string body_error;
  Result<Answer> answer = send(request, api.http, body_error);
  if (!answer.ok()) return make_error("Failed to fetch releases");
  if (answer->status < 200 || answer->status > 299) {
    // Why the body could not be read says more than "Unknown error", and names the bound.
    if (!body_error.empty()) return make_error("API error: " + body_error);
    return make_error("API error: " + text_in_charset(answer->body, answer->content_type));
  }
  if (!body_error.empty()) return make_error("Failed to parse releases response: " + body_error);
  Result<std::vector<Release>> releases = json::from_text<std::vector<Release>>(answer->body);
  if (!releases.ok()) return make_error("Failed to parse releases response");
  return std::move(*releases);
}

}  // namespace dravik::account
