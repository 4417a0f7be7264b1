#pragma once

// The JSON forms of the events and of every record they carry.

#include "json/codec.h"
#include "records/account_json.h"
#include "records/challenge_names_json.h"
#include "records/chat_records_json.h"
#include "records/conversation_json.h"
#include "records/events.h"
#include "records/languages_json.h"
#include "records/local_server_json.h"
#include "records/mcp_json.h"
#include "records/models_json.h"
#include "records/personas_json.h"
#include "records/releases_json.h"
#include "records/shortcuts_json.h"

// An Event inside another record (a challenge requirement's "event").
template <>
struct dravik::json::Codec<dravik::Event> {
  static void write_text(std::string& out, const Event& v);
  static nlohmann::json to_value(const Event& v);
  static Event read(const Node& n, const Reader& r);
  static void debug(std::string& out, const Event& v);
};
