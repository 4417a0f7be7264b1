#include "account/releases_listener.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "account/log.h"
#include "account/service_api.h"
#include "json/api.h"
#include "json/app_error_json.h"
#include "records/releases_json.h"
#include "state/state.h"

namespace dravik::account {
namespace {

[[noreturn]] void end_thread(const char* message) {
  releases_log().critical("{}", message);
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

void get_releases_thread() {
  Result<std::vector<Release>> releases = api_get_releases();
  if (releases.ok()) {
    std::printf("Releases: %s\n", json::debug_text(*releases).c_str());
    std::fflush(stdout);
    if (!send_event(events::ActionGetReleasesSuccess{std::move(*releases)}).ok()) {
      end_thread("Failed to process get releases success event");
    }
  } else if (!send_event(events::ActionGetReleasesError{releases.error()}).ok()) {
    end_thread("Failed to process get releases error event");
  }
}

void report_releases_error(std::string message) {
  update_state([&](AppStateContext& state) { state.errors.push_back(new_app_error(std::move(message))); });
}

}  // namespace

Status handle_releases_action(Event event, AppHandle&) {
  if (std::holds_alternative<events::ActionGetReleases>(event)) {
    try {
      std::thread(get_releases_thread).detach();
    } catch (const std::system_error& error) {
      releases_log().error("Cannot start the release-notes thread: {}", error.what());
      report_releases_error("Failed to fetch releases");
    }
  } else if (auto* success = std::get_if<events::ActionGetReleasesSuccess>(&event)) {
    update_state([&](AppStateContext& state) {
      state.releases_context.releases = std::move(success->value);
    });
  } else if (auto* failure = std::get_if<events::ActionGetReleasesError>(&event)) {
    report_releases_error(std::move(failure->value));
  }
  return Ok{};
}

}  // namespace dravik::account
