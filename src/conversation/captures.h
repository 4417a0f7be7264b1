#pragma once

// Content taken into the conversation by shortcut: a screenshot of the first screen, and the
// text selected on the screen.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dravik::conversation {

// What the user reads when a capture fails; the reason goes to the log.
inline constexpr const char* kScreenshotFailed = "The screenshot could not be taken.";
inline constexpr const char* kSelectedTextFailed = "The selected text could not be read.";

// How long the application holding the selection may take to hand it over.
inline constexpr std::chrono::milliseconds kSelectedTextWait{1500};

// Captures the screen, posts ActionAddImage with the PNG as a data URL, saves the file beside
// the recordings, and sets the screenshot state back to Idle.
void run_screenshot_thread(std::filesystem::path cache_dir);

// Writes "screenshot_<local time>.png" into the cache's "audio" folder; the outcome goes to
// the log.
void save_screenshot_file(const std::vector<std::uint8_t>& png,
                          const std::filesystem::path& cache_dir);

// Reads the selected text (no key is sent to the focused application, so a terminal is not
// interrupted) and posts ActionAddText with it; empty when nothing is selected.
void copy_text_from_clipboard();

// "data:image/png;base64,..." with the standard alphabet and padding.
std::string png_data_url(const std::vector<std::uint8_t>& png);

void start_screenshot();

}  // namespace dravik::conversation
