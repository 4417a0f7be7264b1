/*
 * Takes the application from a ready shell to a running one and decides which window it shows
 * first. The saved state is loaded first, since later steps read it; then the event processor
 * starts and the listeners are registered one by one. Because the processor is already running,
 * features that need settings get them before their listener is added. The first window is asked
 * for by an event near the end, once the listeners are in place. A state that cannot be loaded is
 * returned as an error, while later required steps end the process.
 */
#include "app/setup.h"

#include <system_error>

#include <fmt/format.h>

#include "account/account_listener.h"
#include "account/releases_listener.h"
#include "account/service_api.h"
#include "account/update_key.h"
#include "account/update_listener.h"
#include "app/config.h"
#include "app/crash_reporter.h"
#include "app/mcp_tool_servers.h"
#include "challenges/challenge_progress.h"
#include "conversation/conversation_listener.h"
#include "conversation/output_pipeline.h"
#include "conversation/pipeline.h"
#include "conversation/recording.h"
#include "conversation/text_output.h"
#include "conversation/transcription_thread.h"
#include "history/history_entries.h"
#include "log/log.h"
#include "log/modules.h"
#include "log/trace.h"
#include "mcp/mcp_listener.h"
#include "models/hub_download.h"
#include "models/local_transcription.h"
#include "models/model_cache.h"
#include "models/models_listener.h"
#include "personas/personas_listener.h"
#include "shell/app_listener.h"
#include "shell/onboarding_window.h"
#include "shell/permissions_listener.h"
#include "shell/recording_window.h"
#include "shell/settings_window.h"
#include "shell/shortcuts_listener.h"
#include "shell/window_state_cache.h"
#include "state/credential_retry.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik {
namespace {}  // namespace

// Reads only the given state, so it can be asked again at any time. A person with a device and
// both models but no token gets onboarding even on a second launch, as that test comes first. With
// everything set, a second launch gives Settings, and a plain start gives None unless
// open_settings_on_start is set.
FirstWindow first_window(const AppStateContext& state, bool for_second_launch) {
  // An onboarding begun and not finished goes on where the person left it, whatever it has set.
  if (!state.input_device || !state.transcription_model || !state.conversation_model ||
      !state.account_context.account.token || state.onboarding_window_context.route) {
    return FirstWindow::Onboarding;
  }
  if (for_second_launch || state.settings_window_context.open_settings_on_start) {
    return FirstWindow::Settings;
  }
  return FirstWindow::None;
}

Status setup_app(platform::Shell& app, const SetupOptions& options) {
  load_window_state_cache();
  set_state_app_handle(app);
  if (Status loaded = load_app_state(); !loaded.ok()) {
    // Not a fault of the program: the caller ends the start plainly, no crash report.
    return make_error("Failed to load context from store: " + loaded.error());
  }
  trace_mark("setup.load_state");

  AppStateContext state = get_state();
  set_crash_user(state.account_context.account.email.value_or("email_not_set"));

  // The model settings and the pipeline's functions are put in place before the processor starts,
  // so that no event finds the pipeline without its transcription or tool functions.
  models::route_whisper_log();
  models::set_hub_settings({.base_url = options.model_hub});
  conversation::conversation_pipeline().start_transcription_thread =
      conversation::start_transcription_thread;
  mcp::install_mcp_tool_servers(conversation::tool_servers());

  start_event_processor(app);

  if (Status started = start_tray(app, {options.icon_file, options.quit}); !started.ok()) {
    fatal_error(setup_log(), "Failed to start app processor: " + started.error());
  }

  // The listeners whose features exist, in the order the processor calls them.
  add_listener("recording_window", handle_recording_window_event);
  add_listener("models", models::handle_models_event);
  if (Status refreshed = models::refresh_model_download_states(); !refreshed.ok()) {
    fatal_error(setup_log(), "Failed to refresh model download states: " + refreshed.error());
  }
  // Asks for the state again, as the copy above was taken before the download states were
  // refreshed.
  models::prepare_whisper_model(get_state().transcription_model);
  add_listener("settings_window", handle_settings_window_event);
  add_listener("onboarding_window", handle_onboarding_window_event);
  add_listener("personas", personas::handle_personas_event);
  // The recordings folder and the output pipeline are set before the conversation listener is
  // added, because events can reach it from then on.
  conversation::set_recordings_folder(options.cache_dir / "audio");
  conversation::install_output_pipeline(app, {.service_api_base = options.service_api_base,
                                              .local_llm_port = options.local_llm_port,
                                              .cache_dir = options.cache_dir,
                                              .keys = options.keys});
  conversation::ask_paste_permission_ahead();
  add_listener("conversation", conversation::handle_conversation_event);
  // options.keys must not be null, as it is dereferenced here.
  if (Status started = start_global_shortcuts(app, *options.keys); !started.ok()) {
    fatal_error(setup_log(), "Failed to start keybinds processor: " + started.error());
  }
  history::install_history({.service_api_base = options.service_api_base,
                            .recordings_folder = recordings_folder(options.cache_dir)});
  add_listener("history", history::handle_history_event);
  account::set_service_api_settings({.base_url = options.service_api_base});
  add_listener("account", account::handle_account_event);
  // On Linux, /proc/self/exe is a link to the file of the running program. With an error_code,
  // read_symlink gives an empty path on failure instead of throwing.
  std::error_code exe_error;
  account::set_update_listener_options({
      .updater = {.endpoint = options.update_endpoint,
                  .public_key = std::string(account::built_in_update_key()),
                  .current_version = kAppVersion},
      .executable = std::filesystem::read_symlink("/proc/self/exe", exe_error),
      .quit = options.quit,
  });
  add_listener("update", account::handle_update_action);
  // Sent after the update listener is added, so that the listener is there when the event is
  // handled.
  if (!send_event(events::ActionCheckForUpdates{}).ok())
    fatal_error(setup_log(), "Failed to start update processor");
  add_listener("permissions", handle_permissions_event);
  add_listener("challenges", challenges::handle_challenges_event);
  if (Status started = mcp::start_tool_servers(); !started.ok()) {
    fatal_error(setup_log(), "Failed to start MCP processor");
  }
  add_listener("releases", account::handle_releases_action);
  trace_mark("setup.listeners");

  // Both calls report through error instead of throwing. The second replaces the whole mode:
  // owner_all is 0700, so group and others lose whatever access the folder was created with.
  std::error_code error;
  std::filesystem::create_directories(recordings_folder(options.cache_dir), error);
  if (error) fatal_error(setup_log(), "Failed to create audio dir: " + error.message());
  // Recordings and screenshots are the user's alone.
  std::filesystem::permissions(options.cache_dir / "audio", std::filesystem::perms::owner_all,
                               error);
  if (error) fatal_error(setup_log(), "Failed to create audio dir: " + error.message());

  // A sign-in that waited for the keyring carries on once it opens: the onboarding window that
  // opened only for want of it closes again.
  on_credentials_opened([] {
    // This runs later, so it reads the state afresh. An onboarding the person is partway through
    // has its route set, for which first_window still answers Onboarding, and so that window stays
    // open.
    const AppStateContext now = get_state();
    if (now.onboarding_window_context.state == WindowVisibility::Open &&
        first_window(now, false) != FirstWindow::Onboarding) {
      (void)send_event(events::CloseOnboarding{});
    }
  });
  // The state is read anew, since the steps above may have changed it since the first copy.
  switch (first_window(get_state(), false)) {
    case FirstWindow::Onboarding:
      if (!send_event(events::OpenOnboarding{}).ok()) {
        fatal_error(setup_log(), "Failed to process open onboarding window event");
      }
      break;
    case FirstWindow::Settings:
      if (!send_event(events::OpenSettings{}).ok()) {
        fatal_error(setup_log(), "Failed to process open settings window event");
      }
      break;
    case FirstWindow::None:
      break;
  }

  std::string names;
  for (const std::string& name : listener_names()) {
    names += names.empty() ? name : ", " + name;
  }
  setup_log().info("Setup finished; listeners: {}", names);
  trace_mark("setup.finished");
  return Ok{};
}

}  // namespace dravik
