#include "app/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "account/update_listener.h"
#include "app/config.h"
#include "app/crash_reporter.h"
#include "app/ipc_commands.h"
#include "app/launcher.h"
#include "app/plugin_commands.h"
#include "app/setup.h"
#include "app/single_instance.h"
#include "conversation/text_output.h"
#include "log/log.h"
#include "log/modules.h"
#include "log/trace.h"
#include "models/local_transcription.h"
#include "platform/desktop_backends.h"
#include "platform/gtk/shell_gtk.h"
#include "platform/opener.h"
#include "platform/process_tree.h"
#include "platform/x11/x11_errors.h"
#include "shell/app_listener.h"
#include "shell/recording_window.h"
#include "shell/shortcut_handler.h"
#include "shell/shortcuts_listener.h"
#include "shell/window_state_cache.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;

// The records of the shell's request tracing; nothing else is filtered.
constexpr std::string_view kSpanTarget = "tracing::span";

// "INFO", "WARN", "ERROR" in the record's level field.
class LevelInCapitals final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view text = "ERROR";
    switch (msg.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = "INFO";
        break;
      case spdlog::level::warn:
        text = "WARN";
        break;
      case spdlog::level::err:
      case spdlog::level::critical:
      case spdlog::level::off:
      case spdlog::level::n_levels:
        text = "ERROR";
        break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelInCapitals>();
  }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelInCapitals>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return formatter;
}

// One line per record, written through at once: the process may end by
// _exit or by a crash, and nothing logged before that may be lost.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
  ~LineSink() override {
    if (owned_) std::fclose(file_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) == kSpanTarget) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  void flush_() override { std::fflush(file_); }

 private:
  std::FILE* file_;
  bool owned_;
};

Status install_logging(const fs::path& log_dir) {
  Result<std::FILE*> opened = open_log_file(log_dir, std::time(nullptr));
  if (!opened) return make_error(opened.error());
  std::FILE* file = *opened;
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<LineSink>(file, true),
                                      std::make_shared<LineSink>(stdout, false)};
  for (const auto& sink : sinks) sink->set_formatter(line_formatter());
  set_log_sinks(sinks, spdlog::level::info);
  // Code that logs through spdlog's default logger joins the same file.
  auto fallback = std::make_shared<spdlog::logger>("dravik_lib", sinks.begin(), sinks.end());
  fallback->set_level(spdlog::level::info);
  spdlog::set_default_logger(fallback);
  return Ok{};
}

// A later launch makes this one show its window; the shortcut trigger's hands its key to the
// shortcut handler, on the main loop.
void on_second_instance(SecondLaunch launch, platform::GtkShell& shell,
                        GlobalShortcutHandler& shortcut_handler) {
  if (auto trigger = parse_shortcut_trigger(launch.arguments)) {
    if (!trigger->ok()) {
      app_log().warn("Ignored a shortcut trigger: {}", trigger->error());
      return;
    }
    platform::KeyTime time{launch.monotonic_ms.value_or(monotonic_ms_now())};
    shell.dispatch([&shortcut_handler, trigger = std::move(**trigger), time] {
      handle_shortcut_trigger(shortcut_handler, trigger, time);
    });
    return;
  }
  Event event = events::OpenSettings{};
  switch (first_window(get_state(), true)) {
    case FirstWindow::Onboarding:
      event = events::OpenOnboarding{};
      break;
    case FirstWindow::Settings:
    case FirstWindow::None:
      break;
  }
  app_log().info("Second launch: showing the {} window",
                 std::holds_alternative<events::OpenOnboarding>(event) ? "onboarding" : "settings");
  if (!send_event(std::move(event)).ok()) app_log().error("Failed to process second launch event");
}

// The exit event of the loop: the recorder's geometry, the state, then the children.
void handle_exit() {
  save_window_state_cache();
  // X11 drops the clipboard with its owner: hand what Dravik put there to a clipboard manager.
  conversation::hand_clipboard_to_manager();
  if (Status flushed = flush_state_to_store(); !flushed.ok()) {
    app_log().error("Failed to save the state on exit: {}", flushed.error());
  }
  kill_child_processes();
}

// The display went away under us (the X server ended): the same end as a quit, without the
// steps that need the display, and with code 1. Runs on whichever thread noticed; the threads
// are not joined, as one of them may be the one that noticed.
[[noreturn]] void end_for_lost_display(const char* display_name) {
  app_log().error("The display {} is gone; Dravik saves and ends", display_name);
  save_window_state_cache();
  if (Status flushed = flush_state_to_store(); !flushed.ok()) {
    app_log().error("Failed to save the state on exit: {}", flushed.error());
  }
  kill_child_processes();
  app_log().info("Exiting");
  app_log().flush();
  std::fflush(stdout);
  ::_exit(1);
}

}  // namespace

Status set_aside_large_log(const fs::path& file, std::uintmax_t limit, std::time_t now) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(file, error);
  if (error || size <= limit) return Ok{};
  std::string stamp = fmt::format("{:%Y-%m-%d_%H-%M-%S}", fmt::gmtime(now));
  fs::path target = file.parent_path() / fmt::format("{}_{}.log", file.stem().string(), stamp);
  if (fs::exists(target, error)) {
    fs::rename(target, fs::path(target.native() + ".bak"), error);
    if (error)
      return make_error(fmt::format("cannot set aside {}: {}", target.native(), error.message()));
  }
  fs::rename(file, target, error);
  if (error)
    return make_error(fmt::format("cannot set aside {}: {}", file.native(), error.message()));
  return Ok{};
}

Result<std::FILE*> open_log_file(const fs::path& log_dir, std::time_t now) {
  std::error_code error;
  fs::create_directories(log_dir, error);
  // Also for a folder made by an older version with the default mode.
  if (!error) fs::permissions(log_dir, fs::perms::owner_all, error);
  if (error)
    return make_error(fmt::format("cannot create {}: {}", log_dir.native(), error.message()));
  fs::path path = log_dir / "logs.log";
  if (Status set_aside = set_aside_large_log(path, kLogSizeLimit, now); !set_aside.ok()) {
    return make_error(set_aside.error());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return make_error(fmt::format("cannot open {}: {}", path.native(), std::strerror(errno)));
  // The log holds error texts: the user's alone, even when an older file was readable by all.
  if (::fchmod(fd, 0600) != 0) {
    int failure = errno;
    ::close(fd);
    return make_error(
        fmt::format("cannot set the mode of {}: {}", path.native(), std::strerror(failure)));
  }
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    int failure = errno;
    ::close(fd);
    return make_error(fmt::format("cannot open {}: {}", path.native(), std::strerror(failure)));
  }
  return file;
}

int run_app(int argc, char** argv) {
  if (std::optional<std::string> name = crash_server_name(argc, argv)) {
    return run_crash_server(*name);
  }
  SecondLaunch launch = launch_of_this_process(argc, argv);
  // Before anything else starts: the trigger runs for every key press. The launcher takes it
  // first; this is for the application started by hand with a trigger's arguments.
  if (auto trigger = parse_shortcut_trigger(launch.arguments)) {
    return run_shortcut_trigger(*trigger, std::move(launch));
  }
  trace_mark("start.main");
  platform::prefer_cpu_drawing_without_gpu();
  models::prepare_local_transcription();
  init_crash_reporting();
  set_fatal_error_hook(note_fatal_error);
  Status crash_server = start_crash_server();
  // Orphans of our children stay ours, so the exit kills them too.
  Status subreaper = platform::become_child_subreaper();
  trace_mark("start.crash_reporter");

  Result<AppFolders> folders = app_folders();
  if (!folders.ok()) fatal_error(app_log(), "Failed to build app: " + folders.error());

  Result<InstanceClaim> claim = claim_single_instance(instance_dir(folders->cache), launch);
  if (!claim.ok()) fatal_error(app_log(), "Failed to build app: " + claim.error());
  if (std::holds_alternative<AnotherInstanceRuns>(*claim)) {
    say("Dravik is already running; it shows its window.");
    return 0;
  }
  std::unique_ptr<InstanceGuard> guard = std::move(std::get<0>(*claim));
  trace_mark("start.single_instance");

  if (Status logging = install_logging(folders->log); !logging.ok()) {
    fatal_error(app_log(), "Failed to build app: " + logging.error());
  }
  if (!crash_server.ok()) app_log().warn("Running without crash capture: {}", crash_server.error());
  if (!subreaper.ok())
    app_log().warn("Orphaned grandchildren may outlive the app: {}", subreaper.error());
  trace_mark("start.logging");
  // The desktop is read once, here; each facility's backend follows from it.
  app_log().info("{}", platform::describe_backends(platform::desktop_session()));

  Result<AppContext> context = generate_app_context_thread();
  if (!context.ok()) {
    exit_with_error(app_log(),
                    "The generated context failed during its creation: " + context.error(), 101);
  }
  trace_mark("start.context");

  Result<std::unique_ptr<platform::GtkShell>> built =
      platform::GtkShell::create(platform::GtkShellOptions{
          .assets = context->assets,
          .serving = {.history_page = "/recorder.html",
                      .content_security_policy = context->app.security.csp.value_or("")},
          .default_icon = {static_cast<int>(context->default_window_icon.width),
                           static_cast<int>(context->default_window_icon.height),
                           context->default_window_icon.rgba},
      });
  if (!built.ok()) fatal_error(app_log(), "Failed to build app: " + built.error());
  std::unique_ptr<platform::GtkShell> shell = std::move(*built);
  platform::end_on_display_lost(end_for_lost_display);
  // The recorder shows without taking the focus from where the person types: the paste goes
  // there.
  if (Status kept = platform::keep_focus_off_windows_titled(platform::desktop_session(),
                                                            kRecorderWindowTitle);
      !kept.ok()) {
    app_log().warn("The recorder may take the keyboard focus when it shows: {}", kept.error());
  }
  if (Status added = add_ipc_commands(shell->commands()); !added.ok()) {
    fatal_error(app_log(), "Failed to build app: " + added.error());
  }

  static GlobalShortcutHandler shortcut_handler;
  platform::GtkShell* shell_ptr = shell.get();
  Result<std::unique_ptr<platform::GlobalKeys>> keys_built = platform::open_global_keys(
      platform::desktop_session(),
      [](const platform::Shortcut& shortcut, platform::ShortcutState state,
         platform::KeyTime time) {
        handle_global_shortcut(shortcut_handler, shortcut, state, time);
      },
      [shell_ptr](std::function<void()> work) { shell_ptr->dispatch(std::move(work)); },
      report_refused_shortcut);
  if (!keys_built.ok()) fatal_error(app_log(), "Failed to build app: " + keys_built.error());
  std::shared_ptr<platform::GlobalKeys> keys = std::move(*keys_built);
  shortcut_handler.keys = keys;
  trace_mark("start.shell");

  SetupOptions options{
      .icon_file = resource_dir() / "icons" / "icon.png",
      .cache_dir = folders->cache,
      .quit = [shell_ptr] { shell_ptr->quit(); },
      .keys = keys,
      .model_hub = context->network.model_hub,
      .service_api_base = context->network.service_api_base,
      .update_endpoint = context->network.update_endpoint + kUpdatePathTemplate,
      .local_llm_port = context->network.local_llm_port,
  };
  if (Status setup = setup_app(*shell, options); !setup.ok()) {
    // A store that cannot be read ends the start with a message and code 1;
    // the file stays as it is for the user to mend.
    const std::string message = "Failed to setup app: " + setup.error();
    // Started from a menu, the terminal is nowhere to be seen: the same words in a window.
    exit_with_error(app_log(), message, 1,
                    [&] { shell->show_error_message("Dravik cannot start", message); });
  }
  // The shortcuts page tells the person where to bind the trigger command, where they must.
  update_state([](AppStateContext& state) {
    ShortcutKeyBinding binding = ShortcutKeyBinding::ByDravik;
    switch (platform::choose_trigger_binding(platform::desktop_session())) {
      case platform::TriggerBinding::NotNeeded:
        break;
      case platform::TriggerBinding::GnomeSettings:
        binding = ShortcutKeyBinding::InGnomeSettings;
        break;
      case platform::TriggerBinding::CompositorSettings:
        binding = ShortcutKeyBinding::InCompositorSettings;
        break;
    }
    state.settings_window_context.shortcut_key_binding = binding;
  });
  // The recordings folder exists now and joins the file-system scope; no page
  // calls anything before the loop runs.
  Status plugins = add_plugin_commands(
      shell->commands(),
      PluginCommandsOptions{
          .version = context->version,
          .folders = context->folders,
          .authority = context->authority,
          .recordings_folder = recordings_folder(folders->cache),
          .start_dragging =
              [shell_ptr](const std::string& label) { shell_ptr->start_dragging(label); },
          .toggle_maximize =
              [shell_ptr](const std::string& label) { shell_ptr->toggle_maximize(label); },
          .open = platform::open_with_default_application,
      });
  if (!plugins.ok()) fatal_error(app_log(), "Failed to build app: " + plugins.error());
  // Launches the guard answered during the start reach the running application
  // now, in the order they came.
  guard->serve([shell_ptr](SecondLaunch later) {
    on_second_instance(std::move(later), *shell_ptr, shortcut_handler);
  });

  shell->run();
  // Every worker ends before the process, in this order: no listener runs once
  // the processor has stopped, no shortcut arrives once the grabber is gone,
  // and the state's savers write last. The tests end theirs the same way.
  stop_event_processor();
  stop_persona_watchers(shortcut_handler);
  shortcut_handler.keys.reset();
  keys.reset();
  guard.reset();
  handle_exit();
  stop_state_workers();
  app_log().info("Exiting");
  // An installed update takes this process's place, now that everything is saved and ended.
  account::exec_pending_restart();
  // Threads of the libraries below (GTK, WebKit, PulseAudio) are not ours to
  // join: end without running the static destructors under them.
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace dravik
