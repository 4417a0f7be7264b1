/*
 * Sends a paste combination as key presses and releases over a remote-desktop session on the
 * portal. Creating the object runs the whole handshake, and later pastes go out on the session
 * handle kept in Impl. When sending fails, the handshake runs once more and the whole combination
 * is sent again. The newest restore token stays in the options, so a reopened session can present
 * it.
 */
#include "platform/portal/portal_paste.h"

#include <fmt/format.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <mutex>
#include <vector>

#include "log/modules.h"
#include "platform/portal/portal_bus.h"

namespace dravik::platform {
namespace {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;

// Modifiers come first, because send() presses in this order and releases in the reverse:
// ControlShiftV goes down as Control, Shift, v and comes up as v, Shift, Control.
std::vector<std::uint32_t> paste_keysyms(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::ControlV:
      return {XKB_KEY_Control_L, XKB_KEY_v};
    case PasteKeys::ControlShiftV:
      return {XKB_KEY_Control_L, XKB_KEY_Shift_L, XKB_KEY_v};
    case PasteKeys::ShiftInsert:
      return {XKB_KEY_Shift_L, XKB_KEY_Insert};
  }
  return {};
}

GVariant* token_options(const std::string& handle) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
  return g_variant_builder_end(&options);
}

}  // namespace

struct PortalPaste::Impl {
  PortalPasteOptions options;
  std::unique_ptr<PortalBus> bus;
  std::uint32_t version = 0;
  std::mutex mutex;  // over the session
  std::string session;

  // Creates the session, selects the device and starts, in that order, since the later two steps
  // name the handle the first one returns. Callers hold the mutex, except create(), whose object
  // no other thread can reach yet.
  Status open_session() {
    auto created = bus->create_session(kRemoteDesktop, options.session_token, {});
    if (!created) return make_error(created.error());
    session = *created;

    auto selected = bus->request(kRemoteDesktop, "SelectDevices", [&](const std::string& request) {
      GVariantBuilder select;
      g_variant_builder_init(&select, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(request.c_str()));
      g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
      // Persistence came with the interface's second version.
      if (version >= 2) {
        g_variant_builder_add(&select, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        if (!options.restore_token.empty()) {
          g_variant_builder_add(&select, "{sv}", "restore_token",
                                g_variant_new_string(options.restore_token.c_str()));
        }
      }
      return g_variant_new("(o@a{sv})", session.c_str(), g_variant_builder_end(&select));
    });
    if (!selected) return make_error(selected.error());
    if (selected->code != 0) {
      return make_error(fmt::format("the portal gave no keyboard (answer {})", selected->code));
    }

    auto started = bus->request(
        kRemoteDesktop, "Start",
        [&](const std::string& request) {
          return g_variant_new("(os@a{sv})", session.c_str(), "", token_options(request));
        },
        // The person may take a while to answer the desktop's dialog.
        std::chrono::minutes(5));
    if (!started) return make_error(started.error());
    // Answer 1 is the portal's code for a request the person cancelled, so it gets its own
    // message; other nonzero answers are reported by number.
    if (started->code == 1) return make_error("the person did not allow Dravik to paste");
    if (started->code != 0) {
      return make_error(
          fmt::format("the portal did not start the session (answer {})", started->code));
    }
    const char* token = nullptr;
    // The &s format lends a pointer into the results, so the token is copied into the options
    // before the answer goes away. An answer without a token leaves the earlier one in place for
    // the next handshake.
    if (g_variant_lookup(started->results.get(), "restore_token", "&s", &token) &&
        options.keep_restore_token) {
      options.restore_token = token;
      options.keep_restore_token(options.restore_token);
    }
    return Ok{};
  }

  // The portal takes the keysym as a signed 32-bit integer, hence the cast, and the state as 1 for
  // pressed and 0 for released.
  Status key(std::uint32_t keysym, bool down) {
    auto sent = bus->call(kRemoteDesktop, "NotifyKeyboardKeysym",
                          g_variant_new("(o@a{sv}iu)", session.c_str(),
                                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                        static_cast<gint32>(keysym), down ? 1u : 0u));
    if (!sent) return make_error(sent.error());
    return Ok{};
  }

  Status send(PasteKeys keys) {
    std::vector<std::uint32_t> syms = paste_keysyms(keys);
    for (std::uint32_t sym : syms) {
      if (Status down = key(sym, true); !down) return down;
    }
    // Holds the first failed release; later failures do not replace it.
    Status result = Ok{};
    for (auto it = syms.rbegin(); it != syms.rend(); ++it) {
      // Every key goes up even after a failure, so that no modifier stays held.
      if (Status up = key(*it, false); !up && result) result = up;
    }
    return result;
  }
};

Result<std::unique_ptr<PortalPaste>> PortalPaste::create(PortalPasteOptions options) {
  auto bus = PortalBus::open();
  if (!bus) return make_error("not available: " + bus.error());
  auto impl = std::make_unique<Impl>();
  impl->version = (*bus)->version(kRemoteDesktop);
  if (impl->version == 0)
    return make_error("not available: the desktop portal has no RemoteDesktop");
  impl->options = std::move(options);
  impl->bus = std::move(*bus);
  // Comes after the version, options and bus are set, because the handshake uses all three: the
  // version decides whether persistence is asked for.
  if (Status opened = impl->open_session(); !opened) {
    return make_error("not available: " + opened.error());
  }
  return std::unique_ptr<PortalPaste>(new PortalPaste(std::move(impl)));
}

PortalPaste::PortalPaste(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortalPaste::~PortalPaste() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->session.empty()) return;
  // A destructor has no caller to hand the error to, so it is only logged.
  if (Status closed = impl_->bus->close_session(impl_->session); !closed) {
    platform_log().info("Closing the remote-desktop session: {}", closed.error());
  }
}

Status PortalPaste::send_paste(PasteKeys keys) {
  // Held through a reopening too, so another paste waits until this one has finished, including
  // any wait for the consent dialog.
  std::lock_guard lock(impl_->mutex);
  if (Status sent = impl_->send(keys); sent) return sent;
  // The desktop may have closed the session (the person revoked it, the portal restarted).
  if (Status opened = impl_->open_session(); !opened) {
    return make_error("cannot paste: " + opened.error());
  }
  return impl_->send(keys);
}

}  // namespace dravik::platform
