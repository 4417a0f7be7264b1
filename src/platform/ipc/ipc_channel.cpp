#include "platform/ipc/ipc_channel.h"

namespace dravik::platform {

IpcChannel::IpcChannel(std::shared_ptr<IpcPage> page, std::string page_token, std::uint64_t id)
    : page_(std::move(page)),
      page_token_(std::move(page_token)),
      id_(id),
      sequence_(std::make_shared<Sequence>()) {}

Status IpcChannel::send(std::string_view json_text) const {
  return post(
      [&](std::uint64_t sequence) {
        return channel_message_script(page_token_, id_, sequence, json_text);
      },
      false);
}

Status IpcChannel::send_batched(std::string_view json_text) const {
  return post(
      [&](std::uint64_t sequence) {
        return channel_message_script(page_token_, id_, sequence, json_text);
      },
      true);
}

Status IpcChannel::send_samples_batched(std::span<const std::int16_t> samples) const {
  return post(
      [&](std::uint64_t sequence) {
        return channel_samples_script(page_token_, id_, sequence, samples);
      },
      true);
}

Status IpcChannel::post(const std::function<std::string(std::uint64_t)>& script,
                        bool batched) const {
  // Numbering and queueing under one lock keep the queue in sequence order; the page
  // still reorders, so a message is never handed over before the ones numbered before it.
  std::lock_guard lock(sequence_->mutex);
  std::string text = script(sequence_->next);
  Status posted =
      batched ? page_->post_batched(std::move(text)) : page_->post_script(std::move(text));
  if (posted) ++sequence_->next;
  return posted;
}

}  // namespace dravik::platform
