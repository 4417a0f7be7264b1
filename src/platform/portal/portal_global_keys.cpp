#include "platform/portal/portal_global_keys.h"

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "log/modules.h"
#include "platform/portal/portal_bus.h"

namespace dravik::platform {
namespace {

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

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
  std::mutex mutex;  // over everything below; never held while the handler runs
  std::vector<Shortcut> registered;
  std::string session;                   // the open session's handle, empty when none
  std::map<std::string, Shortcut> down;  // pressed and not yet released, by id

  // Opens a session binding `wanted`; answers the ids the desktop gave a key, or why the
  // portal would not.
  Result<std::vector<std::string>> bind(const std::vector<Shortcut>& wanted) {
    close_session();
    auto created = bus->create_session(
        kShortcuts, options.session_token, [&](GVariantBuilder* session_options) {
          g_variant_builder_add(session_options, "{sv}", "shortcuts", shortcut_list(wanted));
        });
    if (!created) return make_error(created.error());
    session = *created;
    if (wanted.empty()) return std::vector<std::string>{};
    auto bound = bus->request(kShortcuts, "BindShortcuts", [&](const std::string& request) {
      GVariantBuilder bind_options;
      g_variant_builder_init(&bind_options, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&bind_options, "{sv}", "handle_token",
                            g_variant_new_string(request.c_str()));
      return g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), shortcut_list(wanted), "",
                           &bind_options);
    });
    if (!bound) return make_error(bound.error());
    if (bound->code != 0) {
      return make_error(fmt::format("the portal did not bind (answer {})", bound->code));
    }
    std::vector<std::string> ids = bound_ids(bound->results.get());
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
    if (session.empty()) return;
    if (Status closed = bus->close_session(session); !closed) {
      platform_log().warn("Closing the shortcuts portal session: {}", closed.error());
    }
    session.clear();
    down.clear();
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
      for (const Shortcut& candidate : registered) {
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
  // A session without shortcuts tells whether the desktop has the facility at all (GNOME
  // before 48 with another desktop's portal installed answers 2 here).
  if (auto probed = impl->bind({}); !probed) return make_error("not available: " + probed.error());
  return std::unique_ptr<PortalGlobalKeys>(new PortalGlobalKeys(std::move(impl)));
}

PortalGlobalKeys::PortalGlobalKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortalGlobalKeys::~PortalGlobalKeys() {
  std::lock_guard lock(impl_->mutex);
  impl_->close_session();
}

Status PortalGlobalKeys::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  for (const Shortcut& held : impl_->registered) {
    if (held == shortcut) return Ok{};
  }
  std::vector<Shortcut> wanted = impl_->registered;
  wanted.push_back(shortcut);
  auto bound = impl_->bind(wanted);
  if (!bound) {
    // The session is gone: keep what was registered bound as before.
    if (auto again = impl_->bind(impl_->registered); !again) {
      platform_log().warn("The shortcuts portal lost the shortcuts: {}", again.error());
    }
    return make_error(fmt::format("Global shortcut {} cannot be registered: {}",
                                  describe_shortcut(shortcut), bound.error()));
  }
  impl_->registered = std::move(wanted);
  std::string id = describe_shortcut(shortcut);
  if (std::find(bound->begin(), bound->end(), id) == bound->end()) {
    // Kept in the set: the desktop may give it a key later (the person can assign one in its
    // settings), and unregistering it must still succeed.
    return make_error(fmt::format("Global shortcut {} is taken by another program", id));
  }
  return Ok{};
}

Status PortalGlobalKeys::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  std::vector<Shortcut> wanted = impl_->registered;
  std::erase(wanted, shortcut);
  if (wanted.size() == impl_->registered.size()) return Ok{};
  auto bound = impl_->bind(wanted);
  impl_->registered = std::move(wanted);
  if (!bound) {
    return make_error(fmt::format("Global shortcut {} cannot be unregistered: {}",
                                  describe_shortcut(shortcut), bound.error()));
  }
  return Ok{};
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

}  // namespace dravik::platform
