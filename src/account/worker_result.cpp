/*
 * Sends a worker's result as an event; a failed send is logged and not tried again.
 */
#include "account/worker_result.h"

#include "state/processor.h"

namespace dravik::account {

void post_worker_result(Event event, spdlog::logger& log) {
  if (Status posted = send_event(std::move(event)); !posted.ok()) {
    log.info("A result came after the exit began and is dropped: {}", posted.error());
  }
}

}  // namespace dravik::account
