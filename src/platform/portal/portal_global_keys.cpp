#include "platform/portal/portal_global_keys.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "log/modules.h"
#include "platform/portal/portal_bus.h"

namespace dravik::platform {
namespace {

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// The registrations of one pass of the keybind processor come microseconds apart: waiting this
// long after the first change binds them together.
constexpr auto kSettle = std::chrono::milliseconds(50);
constexpr auto kBindTimeout = std::chrono::minutes(3);

// A steady millisecond clock for the key times: the portal's own timestamps are 0 on KDE 5.27.
KeyTime key_time_now() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return KeyTime{static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count())};
}

GVariant* shortcut_list(const std::vector<Shortcut>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& shortcut : shortcuts) {
    std::string id = describe_shortcut(shortcut);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(fmt::format("Dravik: {}", id).c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(shortcut).c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&properties));
  }
  return g_variant_builder_end(&list);
}

// The shortcut ids of a response's "shortcuts" that came with a trigger.
std::vector<std::string> bound_ids(GVariant* results) {
  std::vector<std::string> ids;
  g_autoptr(GVariant) shortcuts = g_variant_lookup_value(results, "shortcuts", nullptr);
  if (shortcuts == nullptr) return ids;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const char* trigger = nullptr;
    if (g_variant_lookup(properties, "trigger_description", "&s", &trigger) && trigger[0] != '\0') {
      ids.emplace_back(id);
    }
    g_variant_unref(properties);
  }
  return ids;
}

}  // namespace

std::string portal_trigger(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers.control) text += "CTRL+";
  if (shortcut.modifiers.alt) text += "ALT+";
  if (shortcut.modifiers.shift) text += "SHIFT+";
  if (shortcut.modifiers.super) text += "LOGO+";
  char name[64] = {};
  if (xkb_keysym_get_name(shortcut.keysym, name, sizeof name) > 0) text += name;
  return text;
}

struct PortalGlobalKeys::Impl {
  PortalGlobalKeysOptions options;
  std::unique_ptr<PortalBus> bus;
  std::mutex mutex;  // over everything below; never held while the portal is called
  std::condition_variable changed;
  std::vector<Shortcut> wanted;    // the set the callers registered
  std::vector<Shortcut> answered;  // the set the desktop last answered for
  std::vector<std::string> bound;  // the ids it gave keys then
  std::vector<std::string> told;   // the ids reported refused, until registered anew
  std::string session;             // the open session's handle, empty when none
  std::vector<Shortcut> session_created_with;
  std::map<std::string, Shortcut> down;  // pressed and not yet released, by id
  bool stopping = false;
  std::thread worker;

  // The worker: whenever the wanted set differs from the one answered for, lets the rest of
  // the same pass come in and binds the set as it then is.
  void work() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stopping || answered != wanted; });
      if (stopping) return;
      changed.wait_for(lock, kSettle, [&] { return stopping; });
      if (stopping) return;
      std::vector<Shortcut> target = wanted;
      lock.unlock();
      Result<std::vector<std::string>> result = bind(target);
      lock.lock();
      if (stopping) return;  // the requests were abandoned: nothing to tell
      std::vector<std::string> now_bound;
      if (result) {
        // In the order they were registered, whichever the desktop answers in.
        for (const Shortcut& shortcut : target) {
          std::string id = describe_shortcut(shortcut);
          if (std::find(result->begin(), result->end(), id) != result->end()) {
            now_bound.push_back(id);
          }
        }
      }
      std::vector<Shortcut> refused;
      for (const Shortcut& shortcut : target) {
        std::string id = describe_shortcut(shortcut);
        if (std::find(now_bound.begin(), now_bound.end(), id) != now_bound.end()) continue;
        if (std::find(told.begin(), told.end(), id) != told.end()) continue;
        told.push_back(id);
        refused.push_back(shortcut);
      }
      lock.unlock();
      if (result) {
        platform_log().info("shortcut: the GlobalShortcuts portal bound {}",
                            fmt::join(now_bound, ", "));
      } else {
        platform_log().warn("shortcut: the GlobalShortcuts portal did not bind the shortcuts: {}",
                            result.error());
      }
      const std::string reason =
          result ? "another program holds it" : "the desktop's shortcut service did not answer";
      for (const Shortcut& shortcut : refused) {
        if (options.on_refused) options.on_refused(shortcut, reason);
      }
      // Told before the desktop's answer counts as in: whoever waits for it sees the refusals.
      lock.lock();
      answered = target;
      bound = std::move(now_bound);
      changed.notify_all();
    }
  }

  // Brings the session in line with `target`; answers the ids the desktop gave a key.
  Result<std::vector<std::string>> bind(const std::vector<Shortcut>& target) {
    if (current_session().empty()) {
      if (Status opened = open_session(target); !opened) return make_error(opened.error());
    }
    auto ids = bind_in_session(target);
    if (!ids) return ids;
    // KDE 5.27 leaves a shortcut unbound that the session was not created with.
    bool unknown_unbound = false;
    for (const Shortcut& shortcut : target) {
      bool known = std::find(session_created_with.begin(), session_created_with.end(), shortcut) !=
                   session_created_with.end();
      bool got = std::find(ids->begin(), ids->end(), describe_shortcut(shortcut)) != ids->end();
      unknown_unbound = unknown_unbound || (!known && !got);
    }
    if (!unknown_unbound) return ids;
    close_session();
    if (Status opened = open_session(target); !opened) return make_error(opened.error());
    return bind_in_session(target);
  }

  std::string current_session() {
    std::lock_guard lock(mutex);
    return session;
  }

  Status open_session(const std::vector<Shortcut>& shortcuts) {
    auto created = bus->create_session(
        kShortcuts, options.session_token, [&](GVariantBuilder* session_options) {
          g_variant_builder_add(session_options, "{sv}", "shortcuts", shortcut_list(shortcuts));
        });
    if (!created) return make_error(created.error());
    std::lock_guard lock(mutex);
    session = *created;
    session_created_with = shortcuts;
    return Ok{};
  }

  Result<std::vector<std::string>> bind_in_session(const std::vector<Shortcut>& target) {
    std::string handle = current_session();
    auto answer = bus->request(
        kShortcuts, "BindShortcuts",
        [&](const std::string& request) {
          GVariantBuilder bind_options;
          g_variant_builder_init(&bind_options, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&bind_options, "{sv}", "handle_token",
                                g_variant_new_string(request.c_str()));
          return g_variant_new("(o@a(sa{sv})sa{sv})", handle.c_str(), shortcut_list(target), "",
                               &bind_options);
        },
        // Nobody waits for it here, and KDE's took up to a minute.
        kBindTimeout);
    if (!answer) return make_error(answer.error());
    if (answer->code != 0) {
      return make_error(fmt::format("the portal did not bind (answer {})", answer->code));
    }
    std::vector<std::string> ids = bound_ids(answer->results.get());
    drop_keyless(ids);
    return ids;
  }

  // KDE answers with the trigger it was asked for even when another program's shortcut holds
  // the keys, and leaves ours without keys: its shortcut daemon tells which got them.
  void drop_keyless(std::vector<std::string>& ids) {
    auto components = bus->call_at("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
                                   "allComponents", nullptr);
    if (!components) return;  // not KDE
    GVariantIter* paths = nullptr;
    g_variant_get(components->get(), "(ao)", &paths);
    const char* path = nullptr;
    while (g_variant_iter_next(paths, "&o", &path)) {
      std::string_view name(path);
      if (!name.ends_with("/" + options.session_token) &&
          !name.ends_with("_" + options.session_token)) {
        continue;
      }
      auto infos = bus->call_at("org.kde.kglobalaccel", path, "org.kde.kglobalaccel.Component",
                                "allShortcutInfos", nullptr);
      if (!infos) continue;
      GVariantIter* entries = nullptr;
      g_variant_get(infos->get(), "(a(ssssssaiai))", &entries);
      const char* id = nullptr;
      GVariantIter* keys = nullptr;
      GVariantIter* defaults = nullptr;
      while (g_variant_iter_next(entries, "(&s&s&s&s&s&saiai)", &id, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, &keys, &defaults)) {
        bool has_key = false;
        gint32 key = 0;
        while (g_variant_iter_next(keys, "i", &key)) has_key = has_key || key != 0;
        if (!has_key) std::erase(ids, std::string(id));
        g_variant_iter_free(keys);
        g_variant_iter_free(defaults);
      }
      g_variant_iter_free(entries);
    }
    g_variant_iter_free(paths);
  }

  void close_session() {
    std::string handle;
    {
      std::lock_guard lock(mutex);
      handle.swap(session);
      down.clear();
    }
    if (handle.empty()) return;
    if (Status closed = bus->close_session(handle); !closed) {
      platform_log().warn("Closing the shortcuts portal session: {}", closed.error());
    }
  }

  void on_event(GVariant* parameters, bool activated) {
    const char* handle = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    GVariant* details = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &handle, &id, &timestamp, &details);
    g_variant_unref(details);
    std::optional<Shortcut> shortcut;
    {
      std::lock_guard lock(mutex);
      if (session != handle) return;
      bool was_down = down.contains(id);
      if (activated == was_down) return;  // a held key's repeated Activated, or a stray release
      for (const Shortcut& candidate : wanted) {
        if (describe_shortcut(candidate) == id) shortcut = candidate;
      }
      if (!shortcut) return;
      if (activated) {
        down.emplace(id, *shortcut);
      } else {
        down.erase(id);
      }
    }
    KeyTime time = key_time_now();
    ShortcutState state = activated ? ShortcutState::Pressed : ShortcutState::Released;
    options.dispatch(
        [handler = options.on_shortcut, s = *shortcut, state, time] { handler(s, state, time); });
  }

  // A change of the wanted set, for the worker.
  Status change(const std::function<void(std::vector<Shortcut>&)>& edit) {
    std::lock_guard lock(mutex);
    if (stopping) return make_error("the shortcuts portal has stopped");
    edit(wanted);
    changed.notify_all();
    return Ok{};
  }
};

Result<std::unique_ptr<PortalGlobalKeys>> PortalGlobalKeys::create(
    PortalGlobalKeysOptions options) {
  auto bus = PortalBus::open();
  if (!bus) return make_error("not available: " + bus.error());
  if ((*bus)->version(kShortcuts) == 0) {
    return make_error("not available: the desktop portal has no GlobalShortcuts");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->bus = std::move(*bus);
  Impl* raw = impl.get();
  impl->bus->subscribe(kShortcuts, "Activated",
                       [raw](GVariant* parameters) { raw->on_event(parameters, true); });
  impl->bus->subscribe(kShortcuts, "Deactivated",
                       [raw](GVariant* parameters) { raw->on_event(parameters, false); });
  // A session tells whether the desktop has the facility at all (GNOME before 48 with another
  // desktop's portal installed answers 2 here); KDE 5.27 binds only what a session is created
  // with, so this one is closed and the first set gets a session of its own.
  if (Status probed = impl->open_session({}); !probed) {
    return make_error("not available: " + probed.error());
  }
  impl->close_session();
  Result<std::thread> worker = launch_thread([raw] { raw->work(); });
  if (!worker) return make_error("cannot start the shortcuts portal's thread: " + worker.error());
  impl->worker = std::move(*worker);
  return std::unique_ptr<PortalGlobalKeys>(new PortalGlobalKeys(std::move(impl)));
}

PortalGlobalKeys::PortalGlobalKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortalGlobalKeys::~PortalGlobalKeys() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->bus->abandon_requests();
  impl_->worker.join();
  impl_->close_session();
}

Status PortalGlobalKeys::register_shortcut(const Shortcut& shortcut) {
  return impl_->change([&](std::vector<Shortcut>& wanted) {
    if (std::find(wanted.begin(), wanted.end(), shortcut) != wanted.end()) return;
    wanted.push_back(shortcut);
    // Registered anew, a refusal is told again.
    std::erase(impl_->told, describe_shortcut(shortcut));
  });
}

Status PortalGlobalKeys::unregister_shortcut(const Shortcut& shortcut) {
  return impl_->change([&](std::vector<Shortcut>& wanted) { std::erase(wanted, shortcut); });
}

Result<KeyModifiers> PortalGlobalKeys::held_modifiers() {
  std::lock_guard lock(impl_->mutex);
  KeyModifiers held;
  for (const auto& [id, shortcut] : impl_->down) {
    held.control = held.control || shortcut.modifiers.control;
    held.alt = held.alt || shortcut.modifiers.alt;
    held.shift = held.shift || shortcut.modifiers.shift;
    held.super = held.super || shortcut.modifiers.super;
  }
  return held;
}

Result<std::vector<std::string>> PortalGlobalKeys::wait_until_bound(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, timeout, [&] { return impl_->answered == impl_->wanted; })) {
    return make_error("the desktop has not answered for the shortcuts yet");
  }
  return impl_->bound;
}

}  // namespace dravik::platform
