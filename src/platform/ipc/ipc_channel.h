#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/ipc/ipc_page.h"

namespace dravik::platform {

// The back end's end of a channel that a page created and passed as a command
// argument. Copies share one sequence, so messages reach the page's handler in the
// order of the sends, whichever copy and thread sent them.
class IpcChannel {
 public:
  IpcChannel(std::shared_ptr<IpcPage> page, std::string page_token, std::uint64_t id);

  // Any thread, never waits. Fails once the page that created the channel is gone.
  Status send(std::string_view json_text) const;
  // The same for a stream of many small messages: sent with the others of a short
  // spell as one script (IpcPage::post_batched).
  Status send_batched(std::string_view json_text) const;
  // A block of 16-bit samples, batched as above; the page's handler gets them as an array of
  // numbers, as if they had been sent as one.
  Status send_samples_batched(std::span<const std::int16_t> samples) const;

  // Whether the page that created the channel is still loaded; false for good once it is gone.
  bool open() const { return page_->alive(); }

  std::uint64_t id() const { return id_; }
  // The document that made the channel: a reload is another.
  const std::string& page_token() const { return page_token_; }
  const std::string& window_label() const { return page_->window_label(); }

 private:
  // `script` makes the message's script for its sequence number.
  Status post(const std::function<std::string(std::uint64_t)>& script, bool batched) const;

  struct Sequence {
    std::mutex mutex;  // taken before the page's batch lock, and nothing else
    std::uint64_t next = 0;
  };
  std::shared_ptr<IpcPage> page_;
  std::string page_token_;
  std::uint64_t id_;
  std::shared_ptr<Sequence> sequence_;
};

}  // namespace dravik::platform
