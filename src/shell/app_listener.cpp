/*
 * Turns tray choices into events and application events into state changes, and keeps the tray's
 * marks and labels in step with that state. start_tray stores the quit callback, registers the
 * listener, builds the tray and then installs the signal handling. A menu choice reaches
 * handle_tray_menu_event on the main thread and is posted as events; handle_app_event writes the
 * state and hands tray updates back to the main thread. One mutex-guarded cell shares the tray,
 * its submenu positions and the quit callback. Quit and the console interrupt both go through that
 * callback, with a forced exit as the interrupt's fallback.
 */
#include "shell/app_listener.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "audio/microphone.h"
#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"
#include "log/trace.h"
#include "platform/gtk/tray_icon.h"
#include "platform/process_tree.h"
#include "platform/shell.h"
#include "records/languages_json.h"
#include "shell/onboarding_window.h"
#include "shell/settings_window.h"
#include "shell/window_state_cache.h"
#include "state/state.h"

namespace dravik {
namespace {

using platform::TrayItemKind;
using platform::TrayMenuItem;

// A submenu of the tray, by its position in the menu.
struct TraySubmenu {
  // Not owned: it points at the tray held by the cell, so a copy of this struct may be used after
  // the cell's lock is released.
  platform::TrayIcon* tray = nullptr;
  std::size_t index = 0;
};

// Both positions are empty until build_tray has stored the tray, and rewrite_check_marks treats an
// empty one as fatal.
struct AppProcessor {
  std::optional<TraySubmenu> language_submenu;
  std::optional<TraySubmenu> input_device_submenu;
};

struct AppListenerCell {
  // Guards all the fields below. Users copy out what they need and release it before calling into
  // the tray, the main loop or the quit callback.
  std::mutex mutex;  // never held together with the application-state lock
  AppProcessor processor;
  // The tray lives as long as the process.
  std::unique_ptr<platform::TrayIcon> tray;
  // Set by start_tray before the tray exists. The menu's Quit calls it directly, the interrupt
  // thread through the main loop.
  std::function<void()> quit;
};

// Allocated once and never deleted, so the detached interrupt thread can still lock the mutex
// while static objects are being destroyed at exit.
AppListenerCell& app_listener_cell() {
  static auto* cell = new AppListenerCell();
  return *cell;
}

// Has to give the same name that build_tray_menu puts after "language_" in the item ids, or no
// item would match the target of a rewrite.
std::string language_code(Language language) {
  return std::string(json::detail::case_of(language).name);
}

// The tray speaks the interface language where the pages' Polish texts name its entries
// (their "Home", "Settings" and "Language"); the other entries stay English.
std::string tray_text(std::string_view english, Language interface_language) {
  // Looked up by the exact English label: "Home" gives "Strona główna", while "Quit" has no row
  // and comes back unchanged. A label reworded in build_tray_menu needs the same change here to
  // keep its translation.
  static constexpr std::pair<std::string_view, std::string_view> kPolish[] = {
      {"Home", "Strona główna"}, {"Settings", "Ustawienia"}, {"Language", "Język"}};
  if (interface_language == Language::Polish) {
    for (const auto& [key, text] : kPolish) {
      if (key == english) return std::string(text);
    }
  }
  return std::string(english);
}

// The id does not depend on the language, because events_for_tray_choice matches on it; only the
// text is translated.
TrayMenuItem plain_item(const char* id, const char* text, Language interface_language) {
  return TrayMenuItem{.id = id, .text = tray_text(text, interface_language)};
}

// Main thread: marks exactly the items of the submenu whose id is `target`.
void apply_check_marks(const TraySubmenu& submenu, const std::string& target) {
  // The ids are read back from the tray itself, so the marks follow the items it really shows. If
  // they cannot be read, the marks stay as they are.
  Result<std::vector<TrayMenuItem>> items = submenu.tray->submenu_items(submenu.index);
  if (!items.ok()) return;
  Result<std::vector<bool>> marks = platform::check_marks_for(*items, target);
  if (!marks.ok()) fatal_error(app_listener_log(), marks.error());
  // The marks are in the order of the items, so one index serves both. Each item is set, also to
  // false, which clears the previous choice.
  for (std::size_t i = 0; i < marks->size(); ++i) {
    bool checked = (*marks)[i];
    if (!submenu.tray->set_checked(submenu.index, i, checked).ok()) {
      fatal_error(app_listener_log(), checked ? "Failed to set check menu item to true"
                                              : "Failed to set check menu item to false");
    }
  }
}

// The whole rewrite is one piece of work for the main thread, waited for with
// no lock held: the menu handler there takes the app processor's lock, and a
// main loop that is slow or has ended only leaves the marks as they were.
void rewrite_check_marks(AppHandle& app, bool language, const std::string& target) {
  std::optional<TraySubmenu> submenu;
  {
    AppListenerCell& cell = app_listener_cell();
    std::lock_guard lock(cell.mutex);
    submenu = language ? cell.processor.language_submenu : cell.processor.input_device_submenu;
  }
  if (!submenu) {
    fatal_error(app_listener_log(),
                language ? "Failed to get language submenu" : "Failed to get input device submenu");
  }
  // The job carries its own copies of the submenu position and the target id, so it needs neither
  // the cell nor its lock.
  Status applied = app.ask([submenu = *submenu, target] { apply_check_marks(submenu, target); });
  if (!applied.ok())
    app_listener_log().warn("The tray's check marks were not rewritten: {}", applied.error());
}

// Gives the tray's entries the texts of the interface language now in the state.
void relabel_tray(AppHandle& app) {
  platform::TrayIcon* tray = nullptr;
  {
    std::lock_guard lock(app_listener_cell().mutex);
    tray = app_listener_cell().tray.get();
  }
  if (tray == nullptr) return;
  // An empty device list is enough, since only the top-level texts are used. The Device submenu is
  // still at its place, so the indexes agree with the menu that build_tray made, and the items
  // inside the submenus are left alone.
  std::vector<TrayMenuItem> menu = build_tray_menu(get_state(), std::vector<std::string>{});
  Status applied = app.ask([tray, menu = std::move(menu)] {
    for (std::size_t i = 0; i < menu.size(); ++i) (void)tray->set_text(i, menu[i].text);
  });
  if (!applied.ok())
    app_listener_log().warn("The tray's texts were not rewritten: {}", applied.error());
}

void post_or_die(Event event, const char* message) {
  if (!send_event(std::move(event)).ok()) fatal_error(app_listener_log(), message);
}

// Tests of the alternative, not a visit: a visit over every event variant costs seconds of
// compile time for the seven that have a message of their own.
const char* post_failure_message(const Event& event) {
  // An event holds exactly one alternative, so the order of these tests does not matter. An event
  // without a test of its own gets the general message at the end.
  if (std::holds_alternative<events::OpenSettings>(event)) {
    return "Failed to process open settings event";
  }
  if (std::holds_alternative<events::ActionOpenSettingsFromTray>(event)) {
    return "Failed to process open settings from tray event";
  }
  if (std::holds_alternative<events::ActionChangeTranscriptionLanguage>(event)) {
    return "Failed to process change transcription language event";
  }
  if (std::holds_alternative<events::ActionChangeInputDevice>(event)) {
    return "Failed to process change input device event";
  }
  if (std::holds_alternative<events::ActionOpenRecordingWindow>(event)) {
    return "Failed to process open recording window event";
  }
  if (std::holds_alternative<events::OpenOnboarding>(event)) {
    return "Failed to process open onboarding event";
  }
  if (std::holds_alternative<events::ActionCenterWindow>(event)) {
    return "Failed to process center window event";
  }
  return "Failed to process tray event";
}

void build_tray(AppHandle& app, const std::filesystem::path& icon_file) {
  // The state is read before the cell's lock is taken, which keeps the two locks apart.
  AppStateContext state = get_state();
  Result<std::vector<std::string>> devices = audio::list_input_device_names();
  // Not fatal: the error is passed on to build_tray_menu, which leaves the Device submenu empty.
  if (!devices.ok()) app_listener_log().info("No devices found");
  trace_mark("setup.tray_devices");
  // The choice handler runs on the main thread; the shell outlives the tray.
  Result<std::unique_ptr<platform::TrayIcon>> tray = platform::TrayIcon::create(
      platform::TrayIconOptions{.id = "tray", .tooltip = "Dravik", .icon_file = icon_file},
      build_tray_menu(state, devices),
      [&app](const std::string& id) { handle_tray_menu_event(app, id); });
  if (!tray.ok()) fatal_error(app_listener_log(), tray.error());
  AppListenerCell& cell = app_listener_cell();
  std::lock_guard lock(cell.mutex);
  // The tray moves into the cell first, because the submenu records take their pointer from there.
  // All three are stored under one lock, so no other thread sees a tray without its submenus.
  cell.tray = std::move(*tray);
  cell.processor.language_submenu = TraySubmenu{cell.tray.get(), kLanguageSubmenu};
  cell.processor.input_device_submenu = TraySubmenu{cell.tray.get(), kDeviceSubmenu};
  trace_mark("setup.tray");
}

// SIGINT and SIGTERM only wake the watcher thread through this pipe; the work
// runs there, outside the signal handler.
int interrupt_pipe[2] = {-1, -1};

// How long the main loop has to end after an interrupt before the process is cut short.
constexpr auto kInterruptGrace = std::chrono::seconds(10);

void on_interrupt_signal(int) {
  // The signal can land between a failing call and the code that reads its errno, so the value is
  // put back after the write. Only async-signal-safe work is allowed here, which rules out logging
  // and locking.
  int saved = errno;
  char byte = 1;
  (void)!::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

[[noreturn]] void kill_children_and_exit() {
  // _exit runs no destructors or exit handlers and flushes no stdio buffers, so the log and stdout
  // are flushed by hand, after the kill has logged its count.
  kill_child_processes();
  app_listener_log().flush();
  std::fflush(stdout);
  ::_exit(0);
}

// Ctrl-C and SIGTERM end the main loop as Quit does, so the one exit path
// saves and stops everything. Only a main loop that does not answer is cut
// short here, after saving what can be saved.
[[noreturn]] void on_console_interrupt(AppHandle& app) {
  std::function<void()> quit;
  {
    std::lock_guard lock(app_listener_cell().mutex);
    quit = app_listener_cell().quit;
  }
  // The callback is copied out under the lock and run by the main loop, not on this thread. If the
  // process ends within the 10 seconds, this thread ends with it and nothing below runs.
  if (quit) app.dispatch([quit] { quit(); });
  std::this_thread::sleep_for(kInterruptGrace);
  app_listener_log().error("The main loop did not end after an interrupt; ending now");
  // Saving comes before the kill, since kill_children_and_exit does not return. A failed flush is
  // only logged, so the exit still happens.
  save_window_state_cache();
  if (Status flushed = flush_state_to_store(); !flushed.ok()) {
    app_listener_log().error("Failed to save the state on interrupt: {}", flushed.error());
  }
  kill_children_and_exit();
}

Status install_console_interrupt_handler(AppHandle& app) {
  // The order matters: the pipe exists before the thread reads it, and the thread runs before a
  // signal can be caught. Close-on-exec keeps both ends out of programs that child processes
  // start.
  if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0) {
    return make_error(fmt::format("Failed to set Ctrl-C handler: {}", std::strerror(errno)));
  }
  Status started = launch_detached([&app] {
    char byte = 0;
    // Blocks until the first signal's byte arrives and retries a read that a signal broke off. The
    // thread reads once only, so further signals do not start a second shutdown.
    while (::read(interrupt_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    on_console_interrupt(app);
  });
  if (!started) return make_error(fmt::format("Failed to set Ctrl-C handler: {}", started.error()));
  struct sigaction action {};
  action.sa_handler = on_interrupt_signal;
  // System calls that these signals interrupt are restarted where the system allows it, instead of
  // failing with EINTR in unrelated code.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      return make_error(fmt::format("Failed to set Ctrl-C handler: {}", std::strerror(errno)));
    }
  }
  return Ok{};
}

}  // namespace

std::vector<TrayMenuItem> build_tray_menu(const AppStateContext& state,
                                          const Result<std::vector<std::string>>& devices) {
  const Language shown = state.interface_language;
  TrayMenuItem languages{.text = tray_text("Language", shown), .kind = TrayItemKind::Submenu};
  for (const auto& c : json::Enum<Language>::cases) {
    // The same prefixed ids are split again by events_for_tray_choice and rebuilt by
    // handle_app_event for the check marks, so the prefix has to change in all three places.
    languages.children.push_back(TrayMenuItem{.id = "language_" + std::string(c.name),
                                              .text = std::string(c.debug),
                                              .kind = TrayItemKind::Check,
                                              .checked = c.value == state.language});
  }
  TrayMenuItem device_menu{.text = tray_text("Device", shown), .kind = TrayItemKind::Submenu};
  if (devices.ok()) {
    // With no device chosen the comparison uses an empty name, so no named device is checked.
    std::string current = state.input_device.value_or("");
    for (const std::string& name : *devices) {
      device_menu.children.push_back(TrayMenuItem{.id = "device_" + name,
                                                  .text = name,
                                                  .kind = TrayItemKind::Check,
                                                  .checked = name == current});
    }
  }
  // Positions are part of the contract: counting from 0, Language is 5 and Device is 6, as
  // kLanguageSubmenu and kDeviceSubmenu say. An entry added before them shifts both constants.
  return {plain_item("recording", "Recording", shown),
          plain_item("center_window", "Center Recording Window", shown),
          plain_item("home", "Home", shown),
          plain_item("settings", "Settings", shown),
          plain_item("onboarding", "Onboarding", shown),
          std::move(languages),
          std::move(device_menu),
          plain_item("quit", "Quit", shown)};
}

std::vector<Event> events_for_tray_choice(std::string_view id) {
  if (id == "quit") return {};
  // Both entries post the same pair of events; what differs is the route that
  // handle_tray_menu_event gives an open settings window.
  if (id == "home" || id == "settings") {
    return {events::OpenSettings{}, events::ActionOpenSettingsFromTray{}};
  }
  if (id.starts_with("language_")) {
    // The rest of the id after the prefix is the language code. A code that is not recognised
    // selects English.
    Language language = language_from_code(id.substr(std::string_view("language_").size()))
                            .value_or(Language::English);
    return {events::ActionChangeTranscriptionLanguage{language}};
  }
  if (id.starts_with("device_")) {
    // Everything after the prefix is the device name, unchanged: "device_USB Mic" selects "USB
    // Mic".
    return {events::ActionChangeInputDevice{
        std::string(id.substr(std::string_view("device_").size()))}};
  }
  if (id == "recording") return {events::ActionOpenRecordingWindow{}};
  if (id == "onboarding") return {events::OpenOnboarding{}};
  if (id == "center_window") return {events::ActionCenterWindow{}};
  return {};
}

void switch_to_next_preferred_language(AppStateContext& state) {
  const std::vector<Language>& preferred = state.preferred_languages;
  if (preferred.empty()) return;
  // Used when the current language is not in the list: it counts as standing at index 0, so the
  // second entry is chosen, or the only one in a list of one.
  std::size_t next = 1;
  for (std::size_t i = 0; i < preferred.size(); ++i) {
    if (preferred[i] == state.language) {
      next = i + 1;
      break;
    }
  }
  // The remainder wraps the end to the start: with three languages and the last one current, next
  // is 3, and 3 % 3 gives index 0.
  state.language = preferred[next % preferred.size()];
}

// Removes the first error with this id and leaves the list alone when there is none. It returns
// straight after the erase, which invalidates the iterator.
void remove_error(AppStateContext& state, const std::string& id) {
  for (auto it = state.errors.begin(); it != state.errors.end(); ++it) {
    if (it->id == id) {
      state.errors.erase(it);
      return;
    }
  }
}

// In each branch the state is written first and the tray follows, so a tray that cannot be updated
// does not undo the setting. Events without a branch are ignored, and the result is Ok in every
// case.
Status handle_app_event(const Event& event, AppHandle& app) {
  if (const auto* e = std::get_if<events::ActionChangeTranscriptionLanguage>(&event)) {
    Language language = e->value;
    update_state([&](AppStateContext& s) { s.language = language; });
    rewrite_check_marks(app, true, "language_" + language_code(language));
  } else if (std::holds_alternative<events::ActionSwitchToNextPreferredLanguage>(event)) {
    update_state([](AppStateContext& s) { switch_to_next_preferred_language(s); });
    // The new language is chosen inside the update, so it is read back from the state to find the
    // item to mark.
    rewrite_check_marks(app, true, "language_" + language_code(get_state().language));
  } else if (const auto* e = std::get_if<events::ActionUpdatePreferredLanguages>(&event)) {
    update_state([&](AppStateContext& s) { s.preferred_languages = e->value; });
  } else if (const auto* e = std::get_if<events::ActionChangePersona>(&event)) {
    update_state([&](AppStateContext& s) { s.active_persona = e->value; });
  } else if (const auto* e = std::get_if<events::ActionChangeInterfaceLanguage>(&event)) {
    update_state([&](AppStateContext& s) { s.interface_language = e->value; });
    // relabel_tray reads the language from the state, so it has to come after the update.
    relabel_tray(app);
  } else if (const auto* e = std::get_if<events::ActionChangeTranscriptionModel>(&event)) {
    update_state([&](AppStateContext& s) { s.transcription_model = e->value; });
  } else if (const auto* e = std::get_if<events::ActionChangeConversationModel>(&event)) {
    update_state([&](AppStateContext& s) { s.conversation_model = e->value; });
  } else if (const auto* e = std::get_if<events::ActionChangeInputDevice>(&event)) {
    update_state([&](AppStateContext& s) { s.input_device = e->value; });
    rewrite_check_marks(app, false, "device_" + e->value.value_or(""));
  } else if (const auto* e = std::get_if<events::ActionRemoveError>(&event)) {
    update_state([&](AppStateContext& s) { remove_error(s, e->value); });
  }
  return Ok{};
}

void handle_tray_menu_event(AppHandle& app, const std::string& id) {
  if (id == "quit") {
    // Child processes go first, while the main loop still runs. This is already the main thread,
    // so quit is called directly, after the lock is released.
    kill_child_processes();
    std::function<void()> quit;
    {
      std::lock_guard lock(app_listener_cell().mutex);
      quit = app_listener_cell().quit;
    }
    if (quit) quit();
    return;
  }
  // Done before the event is posted, so that the onboarding handler finds the route already
  // cleared when it opens the window.
  if (id == "onboarding") start_onboarding_from_its_beginning();
  for (Event& event : events_for_tray_choice(id)) {
    // Taken before the event is moved away, since the message depends on which alternative it
    // holds.
    const char* message = post_failure_message(event);
    post_or_die(std::move(event), message);
  }
  // Only a settings window that is already open gets the route; a closed one
  // is opened by OpenSettings later and starts on its own route.
  const char* route = id == "home"       ? "window.location.hash = '/';"
                      : id == "settings" ? "window.location.hash = '/settings';"
                                         : nullptr;
  if (route != nullptr && app.window_exists(kSettingsWindowLabel)) {
    app.evaluate_script(kSettingsWindowLabel, route);
  }
}

Status start_tray(AppHandle& app, TrayOptions options) {
  {
    std::lock_guard lock(app_listener_cell().mutex);
    app_listener_cell().quit = std::move(options.quit);
  }
  // Registered before the tray is built, so that the events of a first menu choice already have
  // their listener.
  add_listener("app", handle_app_event);
  build_tray(app, options.icon_file);
  AppStateContext state = get_state();
  // One missing setting is enough to ask for the onboarding. The event is only posted here; the
  // window is opened by its own listener.
  if (!state.input_device || !state.transcription_model || !state.conversation_model) {
    if (Status posted = send_event(events::OpenOnboarding{}); !posted.ok()) return posted;
  }
  return install_console_interrupt_handler(app);
}

void kill_child_processes() {
  // Starts from this process's own id. A failure is fatal, also when it happens on the way out
  // through the menu's Quit.
  Result<std::vector<platform::KilledProcess>> killed = platform::kill_process_tree(::getpid());
  if (!killed.ok()) fatal_error(app_listener_log(), "Failed to kill tree: " + killed.error());
  app_listener_log().info("Kill switch triggered, killed {} processes", killed->size());
}

}  // namespace dravik
