// One start of the real state against the session bus it is given, for the keyring test:
// loads the store, prints the credentials it could open and the errors shown, then saves.
// Usage: credentials_host [--sign-in TOKEN API_KEY] [--token TOKEN] [--api-key KEY]
//                         [--change VALUE] [--wait-open]
//   --sign-in   puts the token and the first conversation model's API key into the state
//   --token     signs in with the token alone, the API keys left as they are
//   --api-key   sets the first conversation model's API key alone
//   --change    sets the input device, so that the save writes a changed state
//   --wait-open after the save, waits for the token to open and saves again
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <string>
#include <variant>

#include "platform/no_window_shell.h"
#include "state/state.h"
#include "state/state_subscription.h"

namespace {

using namespace dravik;

std::string shown(const std::optional<std::string>& value) { return value ? *value : "(none)"; }

std::optional<std::string>& first_api_key(AppStateContext& state) {
  return std::visit([](auto& config) -> std::optional<std::string>& { return config.api_key; },
                    state.models_context.conversation_models.at(0).config);
}

void print_state(const char* moment) {
  AppStateContext state = get_state();
  std::printf("%s token=%s api_key=%s email=%s\n", moment,
              shown(state.account_context.account.token).c_str(),
              shown(first_api_key(state)).c_str(),
              shown(state.account_context.account.email).c_str());
  for (const auto& error : state.errors)
    std::printf("%s error=%s\n", moment, error.message.c_str());
  std::fflush(stdout);
}

bool save(const char* moment) {
  Status saved = flush_state_to_store();
  std::printf("%s %s\n", moment, saved ? "saved" : saved.error().c_str());
  std::fflush(stdout);
  return saved.ok();
}

}  // namespace

int main(int argc, char** argv) {
  testing::NoWindowShell shell;
  set_state_app_handle(shell);
  if (Status loaded = load_app_state(); !loaded) {
    std::printf("load failed: %s\n", loaded.error().c_str());
    return 3;
  }
  print_state("loaded");
  bool wait_open = false;
  for (int at = 1; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--sign-in" && at + 2 < argc) {
      const std::string token = argv[++at];
      const std::string api_key = argv[++at];
      update_state([&](AppStateContext& state) {
        state.account_context.account = {"user@example.com", token};
        first_api_key(state) = api_key;
      });
    } else if (option == "--token" && at + 1 < argc) {
      const std::string token = argv[++at];
      update_state([&](AppStateContext& state) {
        state.account_context.account = {"user@example.com", token};
      });
    } else if (option == "--api-key" && at + 1 < argc) {
      const std::string api_key = argv[++at];
      update_state([&](AppStateContext& state) { first_api_key(state) = api_key; });
    } else if (option == "--change" && at + 1 < argc) {
      const std::string device = argv[++at];
      update_state([&](AppStateContext& state) { state.input_device = device; });
    } else if (option == "--wait-open") {
      wait_open = true;
    } else {
      return 2;
    }
  }
  if (!save("first")) return 4;
  if (wait_open) {
    auto subscription = subscribe_state().first;
    // Every change comes as a patch: look again after each until the token is open.
    while (!get_state().account_context.account.token) {
      if (!subscription->next()) return 5;
    }
    print_state("opened");
    if (!save("second")) return 4;
  }
  stop_state_workers();
  return 0;
}
