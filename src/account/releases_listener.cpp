/*
 * Handles the release-notes events. A request starts a detached thread that fetches the list and
 * posts a success or error event; the handler meets that event in a later call and stores the list
 * or adds an error to the state. The network wait thus stays out of the handler, and the worker
 * does not change the state itself.
 */
#include "account/releases_listener.h"

#include <thread>

#include "account/service_api.h"
#include "base/thread.h"
#include "json/api.h"
#include "log/log.h"
#include "log/modules.h"
#include "records/app_error_json.h"
#include "records/releases_json.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik::account {
namespace {

void get_releases_thread() {
  Result<std::vector<Release>> releases = api_get_releases();
  if (releases.ok()) {
    say("Releases: " + json::debug_text(*releases));
    if (Status posted = send_event(events::ActionGetReleasesSuccess{std::move(*releases)});
        !posted.ok())
      releases_log().error("The result was not posted: {}", posted.error());
  } else {
    if (Status posted = send_event(events::ActionGetReleasesError{releases.error()}); !posted.ok())
      releases_log().error("The result was not posted: {}", posted.error());
  }
}

void report_releases_error(std::string message) {
  update_state(
      [&](AppStateContext& state) { state.errors.push_back(new_app_error(std::move(message))); });
}

}  // namespace

Status handle_releases_action(const Event& event, AppHandle&) {
  if (std::holds_alternative<events::ActionGetReleases>(event)) {
    if (Status started = launch_detached(get_releases_thread); !started) {
      // Without a worker no result event will follow, so the error goes into the state here.
      releases_log().error("Cannot start the release-notes thread: {}", started.error());
      report_releases_error("Failed to fetch releases");
    }
  } else if (auto* success = std::get_if<events::ActionGetReleasesSuccess>(&event)) {
    update_state([&](AppStateContext& state) {
      state.releases_context.releases = std::move(success->value);
    });
  } else if (auto* failure = std::get_if<events::ActionGetReleasesError>(&event)) {
    report_releases_error(std::move(failure->value));
  }
  // Failures are already logged or in the state, so every event, even an unrelated one, returns
  // Ok.
  return Ok{};
}

}  // namespace dravik::account
