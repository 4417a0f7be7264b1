#pragma once

#include <functional>
#include <map>
#include <string>

#include "json/result.h"
#include "platform/ipc_call.h"

namespace dravik::platform {

// A command body. It runs on the main thread; a long body moves the request and
// the resolver to a task of its own and answers from there.
using IpcCommand = std::function<void(IpcRequest request, IpcResolver resolver)>;

// The commands a page can invoke, matched by their whole name. Used on the main
// thread only.
class IpcRegistry {
 public:
  Status add(std::string name, IpcCommand command);
  // An unknown name is rejected with "Command {} not found".
  void dispatch(IpcRequest request, IpcResolver resolver) const;

 private:
  std::map<std::string, IpcCommand, std::less<>> commands_;
};

}  // namespace dravik::platform
