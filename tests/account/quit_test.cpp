// Quitting while a sign-in or release-notes request is still out: the worker's result comes
// after the processor stopped, the worker ends quietly and the exit's save goes through. Each
// row quits a process of its own (a death test that must exit 0).
#include <gmock/gmock.h>

#include <cstdlib>
#include <thread>

#include "account/service_api.h"
#include "account_world.h"
#include "log/log.h"
#include "state/state.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

class QuitWhileAsking : public AccountTest {};

TEST_F(QuitWhileAsking, TheWorkerEndsQuietlyAndTheStateIsSaved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    Event request;
    const char* path;
  };
  const Row rows[] = {
      {"sign-in", events::ActionLogin{"a@b.c"}, "/api/accounts/login"},
      {"verification", events::ActionLoginVerify{{"a@b.c", "123456"}},
       "/api/accounts/login-verify"},
      {"release notes", events::ActionGetReleases{}, "/api/releases"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          LogCapture log("%l %v", spdlog::level::info);
          FakeService service;
          account::set_service_api_settings({.base_url = service.base_url()});
          service.reply(row.path, {.stall = true});
          update_state([](AppStateContext& state) { state.input_device = "quitting"; });
          if (!send_event(row.request).ok()) std::exit(2);
          if (!wait_for([&] { return !service.last(row.path).headers.empty(); })) std::exit(3);
          // As the exit does: the processor ends first, then the answer comes.
          stop_event_processor();
          service.release_stalls();
          const bool dropped = wait_for([&] {
            for (const std::string& line : log.lines()) {
              if (line.find("An event came after the exit began") != std::string::npos) return true;
            }
            return false;
          });
          if (!dropped) std::exit(4);
          if (!flush_state_to_store().ok()) std::exit(5);
          const std::string saved =
              read_file(home() / "home/.local/share/app.ovrant.dravik/app_state.json");
          std::exit(saved.find("quitting") != std::string::npos ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace dravik::testing
