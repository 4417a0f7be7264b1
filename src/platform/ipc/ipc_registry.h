#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/ipc/ipc_call.h"

namespace dravik::platform {

// A command body. It runs on the main thread; a long body moves the request and
// the resolver to a task of its own and answers from there.
using IpcCommand = std::function<void(IpcRequest request, IpcResolver resolver)>;

// Decides whether the window may call the command: nothing to let it run, else
// the refusal text the page gets.
using IpcGuard = std::function<std::optional<std::string>(std::string_view command,
                                                          std::string_view window_label)>;

// The commands a page can invoke, matched by their whole name. Used on the main
// thread only.
class IpcRegistry {
 public:
  Status add(std::string name, IpcCommand command);
  bool contains(std::string_view name) const { return commands_.contains(name); }
  // Asked before every call, known command or not.
  void set_guard(IpcGuard guard) { guard_ = std::move(guard); }
  // A refused call is rejected with the guard's text, an unknown name with
  // "Command {} not found".
  void dispatch(IpcRequest request, IpcResolver resolver) const;

 private:
  std::map<std::string, IpcCommand, std::less<>> commands_;
  IpcGuard guard_;
};

}  // namespace dravik::platform
