#pragma once

#include <string>
#include <string_view>

namespace dravik {

// Text that enters from outside (clipboard, files, child processes, peers) may
// hold invalid UTF-8. It is repaired where it enters: every ill-formed sequence
// becomes U+FFFD, so everything inside the application is valid UTF-8.
bool is_valid_utf8(std::string_view text);
std::string to_valid_utf8(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Number of UTF-16 code units of valid UTF-8 text: how JavaScript counts its length.
std::size_t count_utf16_units(std::string_view text);

// The longest start of valid UTF-8 text that ends on a character boundary and
// holds at most `max_bytes` bytes.
std::string_view whole_prefix(std::string_view text, std::size_t max_bytes);

// Bytes of outside input that a message may quote.
inline constexpr std::size_t kQuotedPieceBytes = 64;

// Outside input as a message quotes it: whole when short, else its start cut on a
// character boundary and followed by "…", so that no message repeats a flood of input.
std::string quoted_piece(std::string_view text);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// Whether the scalar has Unicode's White_Space property.
bool is_white_space(char32_t scalar);

// Whether valid UTF-8 text holds nothing but white space (also when it is empty).
bool is_blank(std::string_view text);

// Valid UTF-8 text without the white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace dravik
