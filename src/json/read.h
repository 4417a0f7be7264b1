#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/node.h"
#include "json/value_quote.h"

namespace dravik::json {

// Where the tree being read came from; it decides a few messages and whether
// they carry a position.
enum class Source {
  Value,     // a JSON value: no positions, keys unique and sorted
  Text,      // JSON text: positions, keys in document order, repeats possible
  Buffered,  // a buffered copy (fields of an internally tagged or untagged enum)
};

// Thrown inside a read and turned into the read's error text at its top; it
// never leaves the json module's read functions.
struct ReadError {
  std::string message;
  std::optional<std::size_t> offset;  // into the source text
  const Node* node = nullptr;         // the value at fault, within the tree being read
};

// What every reader receives besides the node: where the tree came from, and
// for text the text itself.
struct Reader {
  Source source = Source::Value;
  std::string_view text;
  // Set while reading a buffered copy of text: every fault then points at the
  // end of the buffered value, the first place the text reader learns of it.
  const Node* buffered_root = nullptr;
  ValueQuote quote = ValueQuote::Whole;

  // A fault found on a value: just past a scalar, before the bracket of a container.
  [[noreturn]] void fail_at(const Node& node, std::string message) const;
  // A fault found once a container has been read through (a missing member).
  [[noreturn]] void fail_after(const Node& node, std::string message) const;
  // A fault found on an object member's key (a repeated key).
  [[noreturn]] void fail_at_key(const Node& member_value, std::string message) const;

  [[noreturn]] void invalid_type(const Node& node, std::string_view expected) const;
  [[noreturn]] void invalid_value(const Node& node, std::string_view expected) const;
  // "unknown variant `name`, expected ..." with the name shown as `quote` allows.
  [[noreturn]] void unknown_variant(const Node& at, std::string_view name,
                                    std::string_view expected) const;

  Reader buffered(const Node& root) const;
};

// "null", "boolean `true`", "integer `5`", "floating point `5.5`",
// "string \"x\"", "sequence", "map"; without the value ("string") for ValueQuote::None.
std::string unexpected(const Node& node, ValueQuote quote = ValueQuote::Whole);

// Where `target` lies in the tree of `root`: "the top", or its keys and indices
// ("models[2].name"), each key quoted as a piece; empty when it is not in the tree.
std::string node_place(const Node& root, const Node* target);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::string_view* names, std::size_t count);

// "1 element" / "3 elements".
std::string elements(std::size_t count);

}  // namespace dravik::json
