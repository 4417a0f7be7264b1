#pragma once

// The state of the local language-model server (KoboldCpp), as the state and
// the event `KoboldCppServerStateChange` carry it.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "json/api.h"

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

namespace dravik::json {

template <>
struct Record<koboldcpp_server_state::Idle> {
  static constexpr std::string_view name = "Idle";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<koboldcpp_server_state::Running> {
  static constexpr std::string_view name = "Running";
  static constexpr Shape shape = Shape::Tuple;
  static constexpr auto fields =
      std::make_tuple(field("0", &koboldcpp_server_state::Running::first),
                      field("1", &koboldcpp_server_state::Running::second));
};
template <>
struct Record<koboldcpp_server_state::Error> {
  static constexpr std::string_view name = "Error";
  static constexpr Shape shape = Shape::Newtype;
  static constexpr auto fields =
      std::make_tuple(field("0", &koboldcpp_server_state::Error::message));
};
template <>
struct VariantEnum<KoboldCppServerState> {
  static constexpr std::string_view name = "KoboldCppServerState";
  static constexpr EnumForm form = EnumForm::External;
};

template <>
struct Record<KoboldCppServerContext> {
  static constexpr std::string_view name = "KoboldCppServerContext";
  static constexpr auto fields = std::make_tuple(field("state", &KoboldCppServerContext::state));
};

template <>
struct Record<KoboldCppServerContextDump> {
  static constexpr std::string_view name = "KoboldCppServerContextDump";
  static constexpr auto fields =
      std::make_tuple(field("state", &KoboldCppServerContextDump::state));
};

}  // namespace dravik::json

// Instantiated once, in local_server.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::KoboldCppServerContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::KoboldCppServerContextDump);
