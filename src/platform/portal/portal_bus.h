#pragma once

// The desktop portal (org.freedesktop.portal.Desktop) on the session bus, through GDBus: a
// connection of our own whose signals are handled on a thread of its own, and the portal's
// request pattern (a method answers with a Request object whose Response signal carries the
// outcome) as one blocking call.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace dravik::platform {

// A GVariant reference that unreferences itself.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// What a Request's Response said: 0 success, 1 the person cancelled, 2 anything else.
struct PortalResponse {
  std::uint32_t code = 2;
  Variant results;  // a{sv}
};

class PortalBus {
 public:
  // Connects to the session bus; fails when there is none or no desktop portal answers there
  // (a name nobody owns that the bus cannot start either).
  static Result<std::unique_ptr<PortalBus>> open();
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // The portal interface's "version" property, 0 when the portal lacks the interface.
  std::uint32_t version(const char* interface);

  // A plain method call of the portal; the error is D-Bus's own text.
  Result<Variant> call(const char* interface, const char* method, GVariant* parameters);
  Result<Variant> call_at(const char* destination, const char* path, const char* interface,
                          const char* method, GVariant* parameters);

  // A method that answers through a Request: `parameters` is built around the handle token it
  // is given (the options' "handle_token"); waits for the Response at most `timeout`.
  Result<PortalResponse> request(
      const char* interface, const char* method,
      const std::function<GVariant*(const std::string& token)>& parameters,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Ends every request still waiting for its Response, and every later one, with an error: for
  // an owner that is going away and cannot wait out a portal that does not answer.
  void abandon_requests();

  // CreateSession of a session-based portal interface, named `session_token`, its options
  // completed by `add_options` (may be empty); answers the session's handle.
  Result<std::string> create_session(const char* interface, const std::string& session_token,
                                     const std::function<void(GVariantBuilder*)>& add_options);
  // Closes a session; the desktop closes ours anyway when the connection ends.
  Status close_session(const std::string& session);

  // Calls `handler` on the portal's thread with the parameters of each `signal` of `interface`.
  void subscribe(const char* interface, const char* signal,
                 std::function<void(GVariant* parameters)> handler);

  // The session handle the portal will give a session created with `token`.
  std::string session_path(const std::string& token) const;

 private:
  PortalBus() = default;

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::string sender_;  // our unique name, as the portal spells it in object paths
  std::mutex mutex_;
  std::condition_variable answered_;
  // The requests waiting for their Response, by request path; empty until it came.
  std::map<std::string, std::optional<PortalResponse>> answers_;
  unsigned tokens_ = 0;
  bool abandoned_ = false;
  std::vector<std::unique_ptr<std::function<void(GVariant*)>>> handlers_;
  std::vector<guint> subscriptions_;
};

}  // namespace dravik::platform
