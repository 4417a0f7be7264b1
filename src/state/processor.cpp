#include "state/processor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "log/log.h"
#include "log/modules.h"

namespace dravik {
namespace {

struct EventListener {
  std::string name;
  ListenerCallback callback;
};

// The event channel: unbounded, many senders, one receiver.
struct EventChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> queue;
  bool replaced = false;       // a later start_event_processor took over: drain, then end
  bool stopped = false;        // stop_event_processor: end after the event in hand
  bool receiver_alive = true;  // the consumer still takes events
};

// Lock order: the listener list, then the application state, then the
// processor; nothing is taken while the processor lock is held.
struct Processor {
  std::mutex mutex;
  std::shared_ptr<EventChannel> channel;
  // Every consumer started; stop_event_processor joins them, so none outlives it.
  std::vector<std::thread> consumers;
};

struct Listeners {
  std::mutex mutex;
  // Shared so a delivery can keep a snapshot without holding the lock.
  std::shared_ptr<const std::vector<std::shared_ptr<EventListener>>> list =
      std::make_shared<std::vector<std::shared_ptr<EventListener>>>();
};

struct OpenAudioListener {
  AudioListener listener;
  std::function<bool()> open;
};

struct AudioListeners {
  std::mutex mutex;
  std::vector<OpenAudioListener> list;

  // Every page reload listens anew: the listeners of pages that are gone
  // would otherwise cost every later block. Called with the lock held.
  void drop_closed() {
    std::erase_if(list, [](const OpenAudioListener& entry) { return entry.open && !entry.open(); });
  }
};

Processor& processor() {
  static Processor p;
  return p;
}
Listeners& listeners() {
  static Listeners l;
  return l;
}
AudioListeners& audio_listeners() {
  static AudioListeners a;
  return a;
}

void deliver(const Event& event, AppHandle& app) {
  std::shared_ptr<const std::vector<std::shared_ptr<EventListener>>> snapshot;
  {
    std::lock_guard lock(listeners().mutex);
    snapshot = listeners().list;
  }
  for (const auto& listener : *snapshot) {
    auto started = std::chrono::steady_clock::now();
    Status result = listener->callback(event, app);
    if (!result.ok()) event_processor_log().error("Error processing event: {}", result.error());
    auto elapsed = std::chrono::steady_clock::now() - started;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (nanos / 1'000'000 > 50) {
      std::string line = listener->name + " took: " + format_elapsed(nanos) + " to process event ";
      debug_fmt_event(line, event);
      say(line);
    }
  }
}

void run_event_processor(std::shared_ptr<EventChannel> channel, AppHandle* app) {
  event_processor_log().info("Starting processor");
  while (true) {
    Event event;
    {
      std::unique_lock lock(channel->mutex);
      channel->ready.wait(
          lock, [&] { return !channel->queue.empty() || channel->replaced || channel->stopped; });
      if (channel->stopped || channel->queue.empty()) {
        if (!channel->queue.empty()) {
          event_processor_log().info("Processor stopped; {} events left undelivered",
                                     channel->queue.size());
        }
        channel->receiver_alive = false;
        return;
      }
      event = std::move(channel->queue.front());
      channel->queue.pop_front();
    }
    deliver(event, *app);
  }
}

}  // namespace

void start_event_processor(AppHandle& app) {
  event_processor_log();  // the logger exists before the thread that uses it
  auto channel = std::make_shared<EventChannel>();
  {
    std::lock_guard lock(processor().mutex);
    if (processor().channel) {
      std::lock_guard old(processor().channel->mutex);
      processor().channel->replaced = true;
      processor().channel->ready.notify_all();
    }
    processor().channel = channel;
    Result<std::thread> consumer = launch_thread(run_event_processor, channel, &app);
    if (!consumer.ok()) {
      fatal_error(event_processor_log(),
                  "Failed to start the event processor: " + consumer.error());
    }
    processor().consumers.push_back(std::move(*consumer));
  }
}

void stop_event_processor() {
  std::vector<std::thread> consumers;
  {
    std::lock_guard lock(processor().mutex);
    if (processor().channel) {
      std::lock_guard stop(processor().channel->mutex);
      processor().channel->stopped = true;
      processor().channel->ready.notify_all();
    }
    consumers.swap(processor().consumers);
  }
  for (std::thread& consumer : consumers) consumer.join();
}

Status send_event(Event event) {
  std::shared_ptr<EventChannel> channel;
  {
    std::lock_guard lock(processor().mutex);
    channel = processor().channel;
  }
  if (!channel) fatal_error(event_processor_log(), "Failed to get sender");
  {
    std::lock_guard lock(channel->mutex);
    if (!channel->stopped) {
      if (!channel->receiver_alive || channel->replaced) {
        return make_error("the event channel is closed: " + std::string(event_name(event)));
      }
      channel->queue.push_back(std::move(event));
      channel->ready.notify_one();
      return Ok{};
    }
  }
  // The exit has begun: a worker's result (a transcript, an answer, a tool's reply) has nobody
  // left to take it, which is no fault; the exit goes on to save and end the children.
  event_processor_log().info("An event came after the exit began and is dropped: {}",
                             event_name(event));
  return Ok{};
}

void add_listener(std::string name, ListenerCallback callback) {
  auto listener =
      std::make_shared<EventListener>(EventListener{std::move(name), std::move(callback)});
  std::lock_guard lock(listeners().mutex);
  auto next = std::make_shared<std::vector<std::shared_ptr<EventListener>>>(*listeners().list);
  next->push_back(std::move(listener));
  listeners().list = std::move(next);
}

std::vector<std::string> listener_names() {
  std::lock_guard lock(listeners().mutex);
  std::vector<std::string> names;
  for (const auto& listener : *listeners().list) names.push_back(listener->name);
  return names;
}

void add_audio_listener(AudioListener listener, std::function<bool()> open) {
  std::lock_guard lock(audio_listeners().mutex);
  audio_listeners().drop_closed();
  audio_listeners().list.push_back(OpenAudioListener{std::move(listener), std::move(open)});
}

std::size_t audio_listener_count() {
  std::lock_guard lock(audio_listeners().mutex);
  audio_listeners().drop_closed();
  return audio_listeners().list.size();
}

Status notify_audio_listeners(std::vector<std::int16_t> block) {
  std::lock_guard lock(audio_listeners().mutex);
  audio_listeners().drop_closed();
  for (const auto& entry : audio_listeners().list) {
    Status result = entry.listener(block);
    if (!result.ok()) return result;
  }
  return Ok{};
}

std::string format_elapsed(std::int64_t nanoseconds) {
  const bool seconds = nanoseconds >= 1'000'000'000;
  const std::int64_t unit = seconds ? 1'000'000'000 : 1'000'000;
  std::string out = std::to_string(nanoseconds / unit);
  std::string fraction = std::to_string(nanoseconds % unit);
  const std::size_t width = seconds ? 9 : 6;
  fraction.insert(0, width - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  out += seconds ? "s" : "ms";
  return out;
}

}  // namespace dravik
