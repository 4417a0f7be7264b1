#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace dravik::json {

// Deepest nesting of arrays and objects that is read; deeper input is refused
// instead of exhausting the stack.
inline constexpr int kMaxDepth = 256;

// The tree every reader walks. It comes either from a JSON value (objects in
// byte-wise key order, each key once) or from JSON text (keys in document
// order, repeats kept so that they can be refused, and byte offsets kept so
// that messages can name a line and column).
struct Node {
  enum class Type : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string string;
  std::vector<Node> array;
  std::vector<std::pair<std::string, Node>> object;
  // Offsets into the source text: the first byte and one past the last byte.
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  // For a member of an object parsed from text: one past its key's closing quote.
  std::uint32_t key_end = 0;

  bool is(Type t) const { return type == t; }
};

// Consumes the value: strings are moved, not copied.
Result<Node> node_from_value(nlohmann::json&& value);
Result<Node> node_from_value(const nlohmann::json& value);

// Parses JSON text with the text parser's messages, position included
// ("expected value at line 1 column 1").
Result<Node> parse_text(std::string_view text);

// A parsed tree back to a value (the last of repeated keys wins).
nlohmann::json node_to_value(const Node& node);

// Line and column of a byte offset: the line counted from 1, the column being
// the number of bytes since the line's start.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace dravik::json
