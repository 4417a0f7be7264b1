#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace dravik::json {

// A JSON string: quotes, the short escapes, \u00xx for other control
// characters, everything else (including "/" and non-ASCII) as UTF-8 bytes.
// Invalid UTF-8 is written as U+FFFD so that the output is always valid JSON.
void append_string(std::string& out, std::string_view text);

// A JSON value as compact text, objects in the value's byte-wise key order,
// floats in the shortest round-trip layout and non-finite floats as null.
void append_value(std::string& out, const nlohmann::json& value);
std::string value_to_text(const nlohmann::json& value);

// A text in its debug form: double quotes, backslash escapes.
void append_debug_string(std::string& out, std::string_view text);

// A URL in its debug form with its user name and password, if any, replaced
// by "***" ("https://***@host/path"): users put secrets into addresses.
void append_debug_url(std::string& out, std::string_view url);

}  // namespace dravik::json
