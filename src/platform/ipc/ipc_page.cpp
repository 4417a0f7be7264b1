/*
 * Carries scripts from any thread to one document and builds the scripts themselves. `post_script`
 * queues a script through `dispatch_`, while `post_batched` joins scripts under a lock and has
 * `run_batch` run them together after a delay. Both check `alive_` when a script is posted and
 * again just before it runs, since the document may go away in between. The builders at the end
 * write calls to the functions that the bridge script defines, so names and argument order must
 * agree with it.
 */
#include "platform/ipc/ipc_page.h"

#include <fmt/format.h>
#include <glib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace dravik::platform {
namespace {

// A JavaScript string literal of `text`: a JSON string is one, and the page parses
// the JSON inside it, so no text handed to a page can run as script.
std::string js_string(std::string_view text) {
  // JSON passed in is encoded a second time: {"a":1} becomes "{\"a\":1}", a plain string until the
  // page parses it.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

IpcPage::IpcPage(std::string window_label, Dispatch dispatch, RunScript run_script,
                 DispatchAfter dispatch_after)
    : window_label_(std::move(window_label)),
      dispatch_(std::move(dispatch)),
      run_script_(std::move(run_script)),
      dispatch_after_(std::move(dispatch_after)) {}

Status IpcPage::post_script(std::string script) {
  if (!alive()) {
    return make_error(fmt::format("the page of window `{}` is gone", window_label_));
  }
  // The captured pointer keeps this object in existence until the queued function has run, even if
  // its window has already let go of it.
  dispatch_([self = shared_from_this(), script = std::move(script)] {
    if (self->alive()) self->run_script_(script);
  });
  return Ok{};
}

Status IpcPage::post_batched(std::string script) {
  if (!dispatch_after_) return post_script(std::move(script));
  if (!alive()) {
    return make_error(fmt::format("the page of window `{}` is gone", window_label_));
  }
  std::chrono::milliseconds wait{};
  {
    std::lock_guard lock(batch_mutex_);
    // Joining without a separator works because the builders below end each script with a
    // semicolon.
    batch_ += script;
    // A run is already scheduled and will take this script along, so a second timer is not needed.
    if (batch_due_) return Ok{};
    batch_due_ = true;
    // A script posted 10 ms after the last batch waits 23 ms; one posted after 50 ms gives -17,
    // which is raised to 0 below. Rounding up keeps a fraction of a millisecond from ending the
    // wait early.
    wait = std::chrono::ceil<std::chrono::milliseconds>(last_batch_ + batch_interval -
                                                        std::chrono::steady_clock::now());
  }
  dispatch_after_(std::max(wait, std::chrono::milliseconds{0}),
                  [self = shared_from_this()] { self->run_batch(); });
  return Ok{};
}

void IpcPage::run_batch() {
  std::string scripts;
  {
    std::lock_guard lock(batch_mutex_);
    // Taking the text and clearing `batch_due_` under the same lock means that a script posted
    // from now on starts a new batch with its own timer, and none is left behind.
    scripts.swap(batch_);
    batch_due_ = false;
    last_batch_ = std::chrono::steady_clock::now();
  }
  // Runs after the lock is released, so that other threads can go on posting meanwhile.
  if (alive()) run_script_(scripts);
}

std::string answer_script(std::string_view page_token, std::uint64_t callback_id,
                          std::string_view json_text) {
  return fmt::format("window.__DRAVIK_INTERNALS__.answer({}, {}, {});", js_string(page_token),
                     callback_id, js_string(json_text));
}

std::string channel_message_script(std::string_view page_token, std::uint64_t channel_id,
                                   std::uint64_t sequence, std::string_view json_text) {
  return fmt::format("window.__DRAVIK_INTERNALS__.message({}, {}, {}, {});", js_string(page_token),
                     channel_id, sequence, js_string(json_text));
}

std::string channel_samples_script(std::string_view page_token, std::uint64_t channel_id,
                                   std::uint64_t sequence, std::span<const std::int16_t> samples) {
  std::vector<guchar> bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t sample : samples) {
    // The unsigned form makes the split well defined: -2 becomes 0xfffe and is stored as fe, ff.
    // The page joins them to 65534 and subtracts 65536, which gives -2 again.
    const auto value = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<guchar>(value & 0xff));
    bytes.push_back(static_cast<guchar>(value >> 8));
  }
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  // Base64 needs no escaping inside a string literal.
  std::string script = fmt::format("window.__DRAVIK_INTERNALS__.samples({}, {}, {}, \"{}\");",
                                   js_string(page_token), channel_id, sequence, text);
  // GLib allocated this text, so it is released with `g_free` once it has been copied into the
  // script.
  g_free(text);
  return script;
}

}  // namespace dravik::platform
