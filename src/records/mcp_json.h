/*
 * Maps the MCP server records to JSON by pairing each key with a member pointer at compile time,
 * and gives the enum and variant types their written names. The live context and its dump share
 * one key, but only the dump tolerates its absence. The codec declarations close the file because
 * they rely on the specializations above them.
 */
#pragma once

// The JSON forms of the records in records/mcp.h.

#include "base/uuid.h"
#include "json/api.h"
#include "records/app_error_json.h"
#include "records/mcp.h"

namespace dravik::json {

template <>
struct Record<mcp_server_kind::Local> {
  static constexpr std::string_view name = "Local";
  // Keep the secret_values mark on env_vars when this list is edited: it is what sets those values
  // apart as secrets, and command carries no such mark.
  static constexpr auto fields =
      std::make_tuple(field("command", &mcp_server_kind::Local::command),
                      field("env_vars", &mcp_server_kind::Local::env_vars).secret_values());
};
template <>
struct Record<mcp_server_kind::External> {
  static constexpr std::string_view name = "External";
  static constexpr auto fields =
      std::make_tuple(field("url", &mcp_server_kind::External::url).url());
};
template <>
struct VariantEnum<MCPServerKind> {
  static constexpr std::string_view name = "MCPServerKind";
  // EnumForm::External picks the JSON layout of the variant; it is unrelated to the alternative
  // that is also called External.
  static constexpr EnumForm form = EnumForm::External;
};

template <>
struct Enum<MCPServerState> {
  static constexpr std::string_view name = "MCPServerState";
  // Each state is tied to its written name by hand, so renaming an enumerator leaves stored JSON
  // as it is, while changing a string alters what is read and written. A new state needs its own
  // case.
  static constexpr std::array cases = {
      EnumCase<MCPServerState>{MCPServerState::Disabled, "Disabled"},
      EnumCase<MCPServerState>{MCPServerState::Starting, "Starting"},
      EnumCase<MCPServerState>{MCPServerState::Enabled, "Enabled"},
      EnumCase<MCPServerState>{MCPServerState::Stopping, "Stopping"},
      EnumCase<MCPServerState>{MCPServerState::Error, "Error"}};
};

template <>
struct Record<MCPServerConfig> {
  using T = MCPServerConfig;
  static constexpr std::string_view name = "MCPServerConfig";
  // A configuration from the page may come without an id; it gets a new one.
  // An absent state is Disabled (the enum's first value); files from before the reason was
  // kept have none.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id).or_default(&new_uuid_v4), field("name", &T::name), field("key", &T::key),
      field("description", &T::description), field("kind", &T::kind), field("enabled", &T::enabled),
      field("state", &T::state).or_empty(), field("error", &T::error).or_empty());
};

template <>
struct Record<MCPContext> {
  static constexpr std::string_view name = "MCPContext";
  static constexpr auto fields =
      std::make_tuple(field("server_configs", &MCPContext::server_configs));
};

template <>
struct Record<MCPContextDump> {
  static constexpr std::string_view name = "MCPContextDump";
  // A dump without this key reads as having no servers; MCPContext has no such fallback.
  static constexpr auto fields =
      std::make_tuple(field("server_configs", &MCPContextDump::server_configs).or_empty());
};

}  // namespace dravik::json

// Instantiated once, in mcp.cpp.
DRAVIK_JSON_CODEC_DECLARE(dravik::MCPServerConfig);
DRAVIK_JSON_CODEC_DECLARE(dravik::MCPContext);
DRAVIK_JSON_CODEC_DECLARE(dravik::MCPContextDump);
