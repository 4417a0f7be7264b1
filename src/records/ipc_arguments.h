#pragma once

// What the pages' commands take (records/ipc_command_list.h names them with their answers).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/events.h"
#include "records/ipc_command_list.h"

namespace dravik {

// A command called without arguments.
struct NoArguments {};
// The answer of a command that answers null.
struct Nothing {};

// A channel the page passes for the back end's messages of type Message.
template <class Message>
struct Channel {};

// A block of microphone samples as its channel message.
using AudioBlock = std::vector<std::int16_t>;

struct EventArguments {
  Event event;
};
template <class Message>
struct ChannelArguments {
  Channel<Message> channel;
};

struct ReadFileOptions {
  // "AppConfig", "AppData", "AppLocalData", "AppCache" or "AppLog"; relative paths are
  // below the folder it names.
  std::optional<std::string> base_dir;
};
struct ReadFileArguments {
  std::string path;
  std::optional<ReadFileOptions> options;
};
// Opening with a named application is refused; the key is read to say so.
struct OpenUrlArguments {
  std::string url;
  std::optional<std::string> with;
};
struct OpenPathArguments {
  std::string path;
  std::optional<std::string> with;
};
struct EnvelopeArguments {
  std::string envelope;
};
struct BreadcrumbArguments {
  nlohmann::json breadcrumb;
};

enum class IpcCommandId {
#define DRAVIK_IPC_COMMAND_ID(id, name, arguments, answer) id,
  DRAVIK_IPC_COMMANDS(DRAVIK_IPC_COMMAND_ID)
#undef DRAVIK_IPC_COMMAND_ID
};

// The name a page calls the command by.
std::string_view ipc_command_name(IpcCommandId id);
// Every command's name, in registration order.
const std::vector<std::string_view>& ipc_command_names();

}  // namespace dravik
