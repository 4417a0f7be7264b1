#pragma once

// The text of an answer body in the charset its Content-Type names.

#include <optional>
#include <string>
#include <string_view>

namespace dravik::account {

// The "charset" parameter of a Content-Type value, as written; none when it names none.
std::optional<std::string> content_type_charset(std::string_view content_type);

// `body` decoded by the charset `content_type` names, as UTF-8; UTF-8 when it names none or one
// this system does not know. Undecodable bytes become U+FFFD.
std::string text_in_charset(std::string_view body, const std::optional<std::string>& content_type);

}  // namespace dravik::account
