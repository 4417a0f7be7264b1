#pragma once

// The state of the local language-model server (KoboldCpp), as the state and
// the event `KoboldCppServerStateChange` carry it.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace dravik {

namespace koboldcpp_server_state {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
// Two texts that nothing in the application sets or reads: only carried.
struct Running {
  std::optional<std::string> first;
  std::optional<std::string> second;
  friend bool operator==(const Running&, const Running&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace koboldcpp_server_state

using KoboldCppServerState =
    std::variant<koboldcpp_server_state::Idle, koboldcpp_server_state::Running,
                 koboldcpp_server_state::Error>;

struct KoboldCppServerContext {
  KoboldCppServerState state;

  friend bool operator==(const KoboldCppServerContext&, const KoboldCppServerContext&) = default;
};

struct KoboldCppServerContextDump {
  KoboldCppServerState state;

  friend bool operator==(const KoboldCppServerContextDump&,
                         const KoboldCppServerContextDump&) = default;
};

}  // namespace dravik
