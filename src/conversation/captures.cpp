/*
 * Takes a screenshot or the selected text and posts it as an event, leaving it to the event's
 * handler to add it to the conversation. The screenshot runs on a detached thread, while the text
 * is read on the calling thread. Both paths end by setting their capture state back to Idle,
 * failed or not, because the conversation listener starts no second capture before that.
 */
#include "conversation/captures.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <string_view>

#include "base/file.h"
#include "base/utf8.h"
#include "conversation/llm_round.h"
#include "conversation/log.h"
#include "conversation/output_pipeline.h"
#include "conversation/text_output.h"
#include "conversation/tool_calls.h"
#include "conversation/transformation.h"
#include "screenshot/screenshot.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes: 4D 61 6E becomes
    // "TWFu".
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes may remain, and padding fills the group: 4D becomes "TQ==", 4D 61 becomes
  // "TWE=".
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (left == 2) n |= bytes[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string png_data_url(const std::vector<std::uint8_t>& png) {
  return "data:image/png;base64," + base64(png);
}

void save_screenshot_file(const std::vector<std::uint8_t>& png,
                          const std::filesystem::path& cache_dir) {
  // The stamp is exact to the second, so two screenshots within one second get the same file name.
  std::string stamp = fmt::format("{:%Y%m%d_%H%M%S}", fmt::localtime(std::time(nullptr)));
  std::filesystem::path file = cache_dir / "audio" / fmt::format("screenshot_{}.png", stamp);
  // Written whole or not at all: a failed write leaves no cut image behind, nor replaces one.
  Status written = write_file_atomically(
      file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (!written) {
    conversation_log().error("Error saving screenshot: {}", written.error());
    return;
  }
  conversation_log().info("Screenshot saved to: {}", debug_quoted(file.string()));
}

void run_screenshot_thread(std::filesystem::path cache_dir) {
  auto png = screenshot::take_screenshot();
  if (!png) {
    conversation_log().error("Failed to make screenshot: {}", png.error());
  } else {
    // Posted before the file is written, so a failed save does not cost the conversation its
    // image.
    if (!send_event(events::ActionAddImage{png_data_url(*png)}).ok()) {
      fatal("Failed to process screenshot event");
    }
    save_screenshot_file(*png, cache_dir);
  }
  update_state([&](AppStateContext& state) {
    state.conversation_context.screenshot_state = ScreenshotState::Idle;
    if (!png) state.errors.push_back(new_app_error(kScreenshotFailed));
  });
}

void start_screenshot() {
  // The path is copied here, before the thread starts, so the thread does not read the output
  // context itself.
  spawn_detached([cache_dir = output_context().cache_dir] { run_screenshot_thread(cache_dir); });
}

void copy_text_from_clipboard() {
  update_state([](AppStateContext& state) {
    state.conversation_context.copy_text_state = CopyTextState::Copying;
  });
  // Blocks the caller until the text arrives, the read fails or the wait runs out.
  Result<std::string> read = read_selected_text(kSelectedTextWait);
  if (read) {
    // Outside text: ill-formed UTF-8 is repaired where it enters.
    std::string text = to_valid_utf8(*read);
    // Blank text is sent as empty text rather than held back, so the event is posted after each
    // successful read.
    if (is_blank(text)) text.clear();
    (void)send_event(events::ActionAddText{std::move(text)});
  } else {
    conversation_log().error("Error getting text from clipboard: {}", read.error());
  }
  update_state([&](AppStateContext& state) {
    state.conversation_context.copy_text_state = CopyTextState::Idle;
    if (!read) state.errors.push_back(new_app_error(kSelectedTextFailed));
  });
}

}  // namespace dravik::conversation
