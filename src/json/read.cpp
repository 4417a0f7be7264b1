/*
 * Raises the faults of a read and words their messages. The type, value and variant faults build
 * their text and go through fail_at, which picks the offset and throws a ReadError; no fail
 * function returns. When a buffered root is set, it overrides the offset of every fault. The
 * remaining functions describe a value, locate a node within its tree and word lists of names and
 * counts.
 */
#include "json/read.h"

#include "base/utf8.h"
#include "json/number_text.h"
#include "json/text_writer.h"

namespace dravik::json {
namespace {

bool is_container(const Node& node) {
  return node.is(Node::Type::Array) || node.is(Node::Type::Object);
}

}  // namespace

void Reader::fail_at(const Node& node, std::string message) const {
  // fail_after throws, so the choice of offset below applies only when no buffered root is set.
  if (buffered_root) fail_after(*buffered_root, std::move(message));
  // A scalar at bytes 10 to 12 is reported at its `end`, 13; an array opening at byte 10 is
  // reported at 10.
  std::size_t offset = is_container(node) ? node.start : node.end;
  throw ReadError{std::move(message), offset, &node};
}

void Reader::fail_after(const Node& node, std::string message) const {
  const Node& at = buffered_root ? *buffered_root : node;
  throw ReadError{std::move(message), static_cast<std::size_t>(at.end), &node};
}

void Reader::fail_at_key(const Node& member_value, std::string message) const {
  if (buffered_root) fail_after(*buffered_root, std::move(message));
  throw ReadError{std::move(message), member_value.key_end, &member_value};
}

void Reader::invalid_type(const Node& node, std::string_view expected) const {
  fail_at(node, "invalid type: " + unexpected(node, quote) + ", expected " + std::string(expected));
}

void Reader::invalid_value(const Node& node, std::string_view expected) const {
  fail_at(node,
          "invalid value: " + unexpected(node, quote) + ", expected " + std::string(expected));
}

void Reader::unknown_variant(const Node& at, std::string_view name,
                             std::string_view expected) const {
  std::string shown;
  // With None the name and the space before it both vanish: "unknown variant, expected ...".
  switch (quote) {
    case ValueQuote::Whole:
      shown = " `" + std::string(name) + "`";
      break;
    case ValueQuote::Cut:
      shown = " `" + quoted_piece(name) + "`";
      break;
    case ValueQuote::None:
      break;
  }
  fail_at(at, "unknown variant" + shown + ", expected " + std::string(expected));
}

Reader Reader::buffered(const Node& root) const {
  Reader r = *this;
  // Only the first step from text into a buffer sets the root. A nested call finds the source
  // already Buffered and keeps the outer root, so faults still point at the end of the outermost
  // buffered value. The reader holds a pointer, so `root` must outlive it.
  if (source == Source::Text && !buffered_root) r.buffered_root = &root;
  r.source = Source::Buffered;
  return r;
}

std::string unexpected(const Node& node, ValueQuote quote) {
  const bool shown = quote != ValueQuote::None;
  switch (node.type) {
    case Node::Type::Null:
      return "null";
    case Node::Type::Bool:
      if (!shown) return "boolean";
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Type::Unsigned:
      if (!shown) return "integer";
      return "integer `" + std::to_string(node.unsigned_value) + "`";
    case Node::Type::Signed:
      if (!shown) return "integer";
      return "integer `" + std::to_string(node.signed_value) + "`";
    case Node::Type::Float:
      if (!shown) return "floating point";
      return "floating point `" + display_f64(node.float_value) + "`";
    case Node::Type::String: {
      if (!shown) return "string";
      std::string out = "string ";
      // The limit counts the string's bytes before escaping, so the quoted result can be longer
      // than the limit.
      if (quote == ValueQuote::Cut && node.string.size() > kQuotedPieceBytes) {
        append_debug_string(out, whole_prefix(node.string, kQuotedPieceBytes));
        // append_debug_string ends with a quote; inserting one position before the end puts the
        // ellipsis inside the quotes.
        out.insert(out.size() - 1, "\u2026");
      } else {
        append_debug_string(out, node.string);
      }
      return out;
    }
    case Node::Type::Array:
      return "sequence";
    case Node::Type::Object:
      return "map";
  }
  return "null";
}

namespace {

// Searches depth first and compares addresses, so an equal copy of the target is not found.
// `place` is one shared buffer: each step appends to it, a failed branch cuts it back to its
// former size, and a hit leaves the whole path in it.
bool find_place(const Node& node, const Node* target, std::string& place) {
  if (&node == target) return true;
  const std::size_t size = place.size();
  for (std::size_t i = 0; i < node.array.size(); ++i) {
    place += "[" + std::to_string(i) + "]";
    if (find_place(node.array[i], target, place)) return true;
    place.resize(size);
  }
  for (const auto& [key, value] : node.object) {
    // A key directly under the root gets no dot, while one inside a root array does: "[0].name".
    if (!place.empty()) place += '.';
    place += quoted_piece(key);
    if (find_place(value, target, place)) return true;
    place.resize(size);
  }
  return false;
}

}  // namespace

std::string node_place(const Node& root, const Node* target) {
  std::string place;
  if (!find_place(root, target, place)) return {};
  // A match on the root itself leaves the path empty; naming it keeps that case apart from a
  // target that was not found.
  return place.empty() ? "the top" : place;
}

// `names` is not read when `count` is 0. Two names are joined by "or"; from three on they form a
// comma list.
std::string expected_names(const std::string_view* names, std::size_t count) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (count == 0) return "there are no variants";
  if (count == 1) return quoted(names[0]);
  if (count == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string elements(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace dravik::json
