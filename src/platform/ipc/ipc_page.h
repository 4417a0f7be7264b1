#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dravik::platform {

// One document loaded in a window's web view. Answers and channel messages reach it
// until it is replaced (reload, navigation) or its view is destroyed; after that
// every post fails.
class IpcPage : public std::enable_shared_from_this<IpcPage> {
 public:
  using Dispatch = std::function<void(std::function<void()>)>;
  using RunScript = std::function<void(const std::string&)>;  // main thread only
  using DispatchAfter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  // Without `dispatch_after`, batched scripts go one by one as posted scripts do.
  IpcPage(std::string window_label, Dispatch dispatch, RunScript run_script,
          DispatchAfter dispatch_after = nullptr);

  const std::string& window_label() const { return window_label_; }
  bool alive() const { return alive_.load(); }
  // Main thread: the document is gone.
  void close() { alive_.store(false); }

  // Any thread: queues `script` for the document without waiting.
  Status post_script(std::string script);

  // Any thread: like `post_script`, for streams of many small messages. The scripts
  // posted within `batch_interval` of the document's last batch wait for its end and
  // then run as one: every script the page runs costs its web process a turn of its
  // own, whatever its size. A script posted after a quiet spell goes at once.
  Status post_batched(std::string script);
  static constexpr std::chrono::milliseconds batch_interval{33};

 private:
  void run_batch();

  std::string window_label_;
  Dispatch dispatch_;
  RunScript run_script_;
  DispatchAfter dispatch_after_;
  std::mutex batch_mutex_;  // a leaf lock, guarding the three below
  std::string batch_;
  bool batch_due_ = false;
  std::chrono::steady_clock::time_point last_batch_{};
  // Cleared on the main thread, which also runs the scripts: a script whose
  // document went away while it was queued is dropped there.
  std::atomic<bool> alive_{true};
};

// The scripts that carry the back end's answers into a page. `page_token` names the
// document that asked, so that a document that replaced it ignores them.
std::string answer_script(std::string_view page_token, std::uint64_t callback_id,
                          std::string_view json_text);
std::string channel_message_script(std::string_view page_token, std::uint64_t channel_id,
                                   std::uint64_t sequence, std::string_view json_text);
// The same for a block of 16-bit samples, as Base64 of their little-endian bytes: a third of
// the text of a JSON array, which the page's bridge turns back into the same array of numbers.
std::string channel_samples_script(std::string_view page_token, std::uint64_t channel_id,
                                   std::uint64_t sequence, std::span<const std::int16_t> samples);

}  // namespace dravik::platform
