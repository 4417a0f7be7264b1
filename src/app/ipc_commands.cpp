#include "app/ipc_commands.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/config.h"
#include "audio/microphone.h"
#include "base/file.h"
#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"
#include "records/events_json.h"
#include "records/ipc_arguments.h"
#include "state/app_state_json.h"
#include "state/processor.h"
#include "state/state.h"
#include "state/state_subscription.h"

namespace dravik {
namespace {

using platform::IpcChannel;
using platform::IpcRequest;
using platform::IpcResolver;

constexpr std::chrono::milliseconds kCheckOnlineTimeout{3000};

// The async commands answer from a thread of their own, so the main thread
// never waits on the state lock, the network or the audio server.
void run_task(const IpcResolver& resolver, std::function<void()> task) {
  Status started = launch_detached(std::move(task));
  if (!started) {
    resolver.reject(fmt::format("cannot start the command's task: {}", started.error()));
  }
}

// Taken out of the request, never copied: a page's arguments can be megabytes.
std::optional<nlohmann::json> take_object_arguments(IpcRequest& request) {
  if (auto* object = std::get_if<nlohmann::json>(&request.payload)) return std::move(*object);
  return std::nullopt;
}

// Whether a TCP connection to the address opens within the time-out; nothing
// is sent on it. Only numeric addresses: a name lookup could outlast the time-out.
bool can_connect(const std::string& address, const std::string& port,
                 std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd ready{fd.get(), POLLOUT, 0};
    int result = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    break;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

// The subscription each page (by its document's token) follows.
struct PageSubscriptions {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<StateSubscription>> by_page;
};

PageSubscriptions& page_subscriptions() {
  static auto* pages = new PageSubscriptions();  // forwarders may outlive static destruction
  return *pages;
}

void forward_app_state(StateSubscription& subscription, AppStateContext copy,
                       const IpcChannel& channel) {
  Result<std::string> first =
      app_state_message_to_text(app_state_message::FullState{std::move(copy)});
  Status sent = first ? channel.send(*first) : Status(make_error(first.error()));
  if (!sent) {
    ipc_log().error("Failed to send initial app state: {}", sent.error());
    return;
  }
  while (std::optional<AppStateMessage> message = subscription.next()) {
    Result<std::string> text = app_state_message_to_text(*message);
    if (!text) {
      // Only a whole state can fail to write; the next update sends one again.
      ipc_log().error("Failed to write the app state for the page: {}", text.error());
      continue;
    }
    // A page that went away ends its forwarder; the subscription goes with it.
    if (!channel.send(*text)) return;
  }
}

void event_command(IpcRequest request, IpcResolver resolver) {
  Result<Event> event = event_from_command_args(take_object_arguments(request));
  if (!event) {
    resolver.reject(event.error());
    return;
  }
  // Posting only queues the event, so it is done here, in the call's order (on the calls'
  // reader thread, see add_ipc_commands).
  Status posted = send_event(std::move(*event));
  if (!posted) fatal_error(ipc_log(), "Failed to process event: " + posted.error());
  resolver.resolve(nullptr);
}

void check_online_command(IpcRequest, IpcResolver resolver) {
  run_task(resolver, [resolver] {
    Result<NetworkSettings> settings = network_settings();
    resolver.resolve(settings.ok() &&
                     can_connect(settings->check_online_address,
                                 std::to_string(settings->check_online_port), kCheckOnlineTimeout));
  });
}

void get_audio_devices_command(IpcRequest, IpcResolver resolver) {
  run_task(resolver, [resolver] {
    Result<std::vector<std::string>> names = make_error("not listed");
    try {
      names = audio::list_input_device_names();
    } catch (const std::exception& e) {
      resolver.reject(fmt::format("Thread join error: {}", e.what()));
      return;
    }
    if (!names) {
      resolver.reject("Device enumeration error: " + names.error());
      return;
    }
    resolver.resolve(*names);
  });
}

void get_new_app_state_command(IpcRequest, IpcResolver resolver) {
  run_task(resolver, [resolver] {
    Result<std::string> text = json::to_text(get_state());
    if (text) {
      resolver.resolve_text(*text);
    } else {
      resolver.reject(text.error());
    }
  });
}

void listen_for_audio_data_command(IpcRequest request, IpcResolver resolver) {
  Result<IpcChannel> channel = platform::ipc_channel_argument(request, "channel");
  if (!channel) {
    resolver.reject(channel.error());
    return;
  }
  add_audio_listener(
      [channel = *channel](std::vector<std::int16_t> block) -> Status {
        // Sending only queues the message for the main loop: a capture thread never
        // waits for it. A block comes every 10 ms or so, more often than the meters
        // draw, so blocks travel in batches. A page that is gone drops the block;
        // returning its error would stop the round and starve the listeners
        // registered after it.
        (void)channel.send_samples_batched(block);
        return Ok{};
      },
      [channel = *channel] { return channel.open(); });
  resolver.resolve(nullptr);
}

void subscribe_to_new_app_state_command(IpcRequest request, IpcResolver resolver) {
  Result<IpcChannel> channel = platform::ipc_channel_argument(request, "channel");
  if (!channel) {
    resolver.reject(channel.error());
    return;
  }
  run_task(resolver, [resolver, channel = *channel] {
    auto [subscription, copy] = subscribe_state([channel] { return channel.open(); });
    std::shared_ptr<StateSubscription> held = std::move(subscription);
    {
      // One subscription per page: a page that asks again (its copy broke) ends the one before.
      PageSubscriptions& pages = page_subscriptions();
      std::lock_guard lock(pages.mutex);
      std::shared_ptr<StateSubscription>& slot = pages.by_page[channel.page_token()];
      if (slot) slot->close();
      slot = held;
    }
    resolver.resolve(nullptr);
    forward_app_state(*held, std::move(copy), channel);
    PageSubscriptions& pages = page_subscriptions();
    std::lock_guard lock(pages.mutex);
    auto slot = pages.by_page.find(channel.page_token());
    if (slot != pages.by_page.end() && slot->second == held) pages.by_page.erase(slot);
  });
}

}  // namespace

Status add_ipc_commands(platform::IpcRegistry& commands) {
  const std::pair<IpcCommandId, platform::IpcCommand> all[] = {
      {IpcCommandId::Event, event_command},
      {IpcCommandId::CheckOnline, check_online_command},
      {IpcCommandId::GetAudioDevices, get_audio_devices_command},
      {IpcCommandId::GetNewAppState, get_new_app_state_command},
      {IpcCommandId::ListenForAudioData, listen_for_audio_data_command},
      {IpcCommandId::SubscribeToNewAppState, subscribe_to_new_app_state_command},
  };
  for (const auto& [id, command] : all) {
    // An event can be as large as a page makes it: it is read, posted and freed off the main
    // loop, in the order of the calls.
    const auto thread =
        id == IpcCommandId::Event ? platform::CommandThread::Reader : platform::CommandThread::Main;
    Status added = commands.add(std::string(ipc_command_name(id)), command, thread);
    if (!added) return added;
  }
  return Ok{};
}

}  // namespace dravik
