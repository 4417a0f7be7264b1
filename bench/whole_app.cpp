/*
 * Brings up the servers, then fills the temporary home in order: environment, model, stored state.
 */
#include "whole_app.h"

#include <cstdio>

#include "app_runner.h"
#include "bare_whisper.h"
#include "support/pulse_server.h"
#include "support/xvfb.h"

namespace dravik::bench {

bool servers_up() {
  if (testing::XvfbServer::shared().display().empty()) {
    std::fprintf(stderr, "no X display\n");
    return false;
  }
  if (!testing::PulseServer::shared().running()) {
    std::fprintf(stderr, "no sound server\n");
    return false;
  }
  return true;
}

WholeAppHome::WholeAppHome(const std::string& model_id, testing::GeneratedModel kind)
    : servers_up_(servers_up()), root_(home_.root()) {
  // Each early return leaves ready_ false, so check ready() first; trace_ is still empty if the
  // servers did not start.
  if (!servers_up_) return;
  trace_ = prepare_app_environment(root_);
  place_model(model_id, kind);
  if (!write_past_onboarding_state(data_dir(), model_id)) {
    std::fprintf(stderr, "cannot write the starting state\n");
    return;
  }
  ready_ = true;
}

}  // namespace dravik::bench
