#pragma once

// The onboarding and settings windows: both are built hidden, centred, undecorated and of a
// fixed size, so each differs from the other only in its row below.

#include "platform/gtk/shell_window.h"

namespace dravik {

inline constexpr const char* kOnboardingWindowLabel = "onboarding";
inline constexpr const char* kSettingsWindowLabel = "settings";

struct PageWindow {
  const char* label;
  const char* page;
  const char* title;
  platform::LogicalSize inner_size;
};

inline constexpr PageWindow kOnboardingWindow{
    kOnboardingWindowLabel, "onboarding.html", "Dravik", {1200, 700}};
inline constexpr PageWindow kSettingsWindow{
    kSettingsWindowLabel, "settings.html", "Settings", {1000, 670}};

platform::WindowOptions page_window_options(const PageWindow& window);

}  // namespace dravik
