/*
 * Describes the local server's state and the two contexts that carry it to the JSON codec. Each
 * alternative of the state variant has a Record of its own, whose shape says how its fields are
 * laid out, and the VariantEnum joins them under one name. These specializations must stand before
 * the codec declarations at the end, which use them.
 */
#pragma once

// The JSON forms of the records in records/local_server.h.

#include "json/api.h"
#include "records/local_server.h"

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
  // The names "0" and "1" are positions: `first` is at 0 and `second` at 1, so swapping the
  // entries would swap the two texts.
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
// Lists no alternatives, since the variant type already names them; a new alternative needs its
// own Record above.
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
DRAVIK_JSON_CODEC_DECLARE(dravik::KoboldCppServerState);
DRAVIK_JSON_CODEC_DECLARE(dravik::KoboldCppServerContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::KoboldCppServerContextDump);
