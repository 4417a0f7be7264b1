#pragma once

// The listener "app": the application-wide settings (transcription and
// interface language, preferred languages, input device, models, persona)
// and the error list; the tray icon and its menu; the console interrupt; and
// the kill of every child process on the way out.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gtk/tray_menu.h"
#include "records/events.h"
#include "state/app_state.h"
#include "state/processor.h"

namespace dravik {

struct TrayOptions {
  std::filesystem::path icon_file;  // the tray's image
  std::function<void()> quit;       // ends the shell's loop (the orderly exit)
};

// Adds the listener "app", builds the tray, asks for the onboarding window when
// the input device or a model is unset, and installs the console-interrupt
// handler. Fails when that post or that installation fails.
Status start_tray(AppHandle& app, TrayOptions options);

Status handle_app_event(const Event& event, AppHandle& app);

// Main thread: one choice of the tray menu, by the chosen item's id.
void handle_tray_menu_event(AppHandle& app, const std::string& id);

// The tray menu for a state and the device list (an error gives an empty
// Device submenu): Recording, Center Recording Window, Home, Settings,
// Onboarding, Language, Device, Quit.
std::vector<platform::TrayMenuItem> build_tray_menu(
    const AppStateContext& state, const Result<std::vector<std::string>>& devices);

// Where the Language and Device submenus are in that menu.
inline constexpr std::size_t kLanguageSubmenu = 5;
inline constexpr std::size_t kDeviceSubmenu = 6;

// The events one menu choice posts, in order; none for "quit" (handled
// without events) and for unknown ids.
std::vector<Event> events_for_tray_choice(std::string_view id);

// The rules of the state changes, on a state value.
void switch_to_next_preferred_language(AppStateContext& state);
void remove_error(AppStateContext& state, const std::string& id);

// Ends every descendant process of this one and logs how many it dealt with.
void kill_child_processes();

}  // namespace dravik
