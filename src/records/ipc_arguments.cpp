/*
 * Turns the command list into a lookup from id to name and a list of all names. Both expand the
 * same macro as the enum, so they stay in step with it.
 */
#include "records/ipc_arguments.h"

namespace dravik {

std::string_view ipc_command_name(IpcCommandId id) {
  switch (id) {
#define DRAVIK_IPC_COMMAND_CASE(id, name, arguments, answer) \
  case IpcCommandId::id:                                     \
    return name;
    DRAVIK_IPC_COMMANDS(DRAVIK_IPC_COMMAND_CASE)
#undef DRAVIK_IPC_COMMAND_CASE
  }
  // Reached only by a value outside the enumerators.
  return {};
}

const std::vector<std::string_view>& ipc_command_names() {
  static const std::vector<std::string_view> names = {
#define DRAVIK_IPC_COMMAND_NAME(id, name, arguments, answer) name,
      DRAVIK_IPC_COMMANDS(DRAVIK_IPC_COMMAND_NAME)
#undef DRAVIK_IPC_COMMAND_NAME
  };
  return names;
}

}  // namespace dravik
