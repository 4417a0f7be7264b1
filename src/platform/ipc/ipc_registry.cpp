/*
 * Keeps the page commands by name and hands each call to its body, or rejects it through the
 * resolver. The guard comes before the lookup, so a refused call gets the guard's text even when
 * its name is unknown.
 */
#include "platform/ipc/ipc_registry.h"

#include <fmt/format.h>

namespace dravik::platform {

Status IpcRegistry::add(std::string name, IpcCommand command, CommandThread thread) {
  // A duplicate leaves the first entry in place, and `it` then points at that entry.
  auto [it, inserted] = commands_.try_emplace(std::move(name), Entry{std::move(command), thread});
  if (!inserted) return make_error(fmt::format("command {} is already registered", it->first));
  return Ok{};
}

bool IpcRegistry::runs_on_reader(std::string_view name) const {
  auto found = commands_.find(name);
  return found != commands_.end() && found->second.thread == CommandThread::Reader;
}

void IpcRegistry::dispatch(IpcRequest request, IpcResolver resolver) const {
  if (guard_) {
    if (std::optional<std::string> refused = guard_(request.command, request.window_label)) {
      resolver.reject(*refused);
      return;
    }
  }
  auto found = commands_.find(request.command);
  if (found == commands_.end()) {
    resolver.reject(command_not_found_text(request.command));
    return;
  }
  // Runs on the calling thread without looking at `thread`, so the caller must ask
  // runs_on_reader() first.
  found->second.command(std::move(request), std::move(resolver));
}

}  // namespace dravik::platform
