#include "platform/ipc/ipc_channel.h"

namespace dravik::platform {

IpcChannel::IpcChannel(std::shared_ptr<IpcPage> page, std::string page_token, std::uint64_t id)
    : page_(std::move(page)),
      page_token_(std::move(page_token)),
      id_(id),
      sequence_(std::make_shared<Sequence>()) {}

Status IpcChannel::send(std::string_view json_text) const { return post(json_text, false); }

Status IpcChannel::send_batched(std::string_view json_text) const { return post(json_text, true); }

Status IpcChannel::post(std::string_view json_text, bool batched) const {
  // Numbering and queueing under one lock keep the queue in sequence order; the page
  // still reorders, so a message is never handed over before the ones numbered before it.
  std::lock_guard lock(sequence_->mutex);
  std::string script = channel_message_script(page_token_, id_, sequence_->next, json_text);
  Status posted =
      batched ? page_->post_batched(std::move(script)) : page_->post_script(std::move(script));
  if (posted) ++sequence_->next;
  return posted;
}

}  // namespace dravik::platform
