#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

  IpcPage(std::string window_label, Dispatch dispatch, RunScript run_script);

  const std::string& window_label() const { return window_label_; }
  bool alive() const { return alive_.load(); }
  // Main thread: the document is gone.
  void close() { alive_.store(false); }

  // Any thread: queues `script` for the document without waiting.
  Status post_script(std::string script);

 private:
  std::string window_label_;
  Dispatch dispatch_;
  RunScript run_script_;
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

}  // namespace dravik::platform
