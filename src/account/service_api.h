#pragma once

// The maker's service API: the accounts requests (sign-in) and the public
// release list, each on a client of its own with connect and idle time-outs,
// so a service that never answers cannot leave a request pending.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "llm/http_client.h"
#include "records/account.h"
#include "records/releases.h"

namespace dravik::account {

// The text of every accounts request that gets no answer (no connection, a
// broken transfer, or a service that stalls past the idle time-out).
inline constexpr const char* kFailedToLogin = "Failed to login";

struct ServiceApiSettings {
  std::string base_url;  // ends in "/api"
  llm::HttpClientSettings http{.connect_timeout = std::chrono::seconds(10),
                               .idle_timeout = std::chrono::seconds(30)};
};

// Set once at start-up, before the listeners run.
void set_service_api_settings(ServiceApiSettings settings);
ServiceApiSettings service_api_settings();

// What a failed accounts request says about the account: only the service's own refusal (a
// status outside 2xx with its message) speaks for it; no answer, a transfer cut short or an
// answer that is not the service's says nothing.
enum class AccountsFailure { Refused, Unanswered };

// POST {"email": ...} to <base>/accounts/login; the service's message on success.
Result<std::string> api_login(const std::string& email, AccountsFailure* failure = nullptr);

// POST {"code": ..., "email": ...} to <base>/accounts/login-verify.
Result<LoginVerifyResponse> api_login_verify(const LoginVerifyPayload& payload,
                                             AccountsFailure* failure = nullptr);

// GET <base>/releases, without the account token.
Result<std::vector<Release>> api_get_releases();

}  // namespace dravik::account
