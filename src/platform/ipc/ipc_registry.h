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

// Where a command's body runs. Reader: on the thread that reads the calls' arguments, in the
// order of the calls, right after its own were read, so that a body that takes large
// arguments apart, and frees them, never holds up the interface; such a body touches nothing
// of the main thread's.
enum class CommandThread { Main, Reader };

// The commands a page can invoke, matched by their whole name. Filled before the first call;
// then read on the main thread and the calls' reader thread.
class IpcRegistry {
 public:
  Status add(std::string name, IpcCommand command, CommandThread thread = CommandThread::Main);
  bool contains(std::string_view name) const { return commands_.contains(name); }
  bool runs_on_reader(std::string_view name) const;
  // Asked before every call, known command or not.
  void set_guard(IpcGuard guard) { guard_ = std::move(guard); }
  // A refused call is rejected with the guard's text, an unknown name with
  // "Command {} not found".
  void dispatch(IpcRequest request, IpcResolver resolver) const;

 private:
  struct Entry {
    IpcCommand command;
    CommandThread thread = CommandThread::Main;
  };
  std::map<std::string, Entry, std::less<>> commands_;
  IpcGuard guard_;
};

}  // namespace dravik::platform
