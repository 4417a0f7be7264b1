/*
 * Builds the Node tree that the codecs read, either from an nlohmann::json value or from JSON
 * text, and turns a Node back into a value. Text goes through Parser, a recursive descent that
 * moves one shared position, pos_; a syntax error is recorded as a message and an offset and
 * passed up as false, and run makes the error result from it. Conversion from a value throws
 * DepthError instead, caught at its entry points. Both paths refuse containers nested deeper than
 * kMaxDepth. Parsed nodes carry their start and end offsets in the text; converted ones are not
 * given any.
 */
#include "json/node.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/utf8.h"

namespace dravik::json {
namespace {

// Thrown by convert to leave all levels of recursion at once; both node_from_value overloads turn
// it into an error result.
struct DepthError {};

// depth counts the containers around value and starts at 0, so kMaxDepth nested arrays or objects
// convert and one more throws. Scalars are not checked.
Node convert(nlohmann::json& value, int depth, bool movable) {
  using VT = nlohmann::json::value_t;
  Node node;
  switch (value.type()) {
    case VT::null:
    case VT::discarded:
      break;
    case VT::boolean:
      node.type = Node::Type::Bool;
      node.boolean = value.get<bool>();
      break;
    case VT::number_unsigned:
      node.type = Node::Type::Unsigned;
      node.unsigned_value = value.get_ref<std::uint64_t&>();
      break;
    case VT::number_integer: {
      std::int64_t i = value.get_ref<std::int64_t&>();
      // A non-negative number becomes Unsigned even when the value holds it as signed, as in the
      // text parser, so 5 has one integer form in a Node and Signed means below zero.
      if (i >= 0) {
        node.type = Node::Type::Unsigned;
        node.unsigned_value = static_cast<std::uint64_t>(i);
      } else {
        node.type = Node::Type::Signed;
        node.signed_value = i;
      }
      break;
    }
    case VT::number_float:
      node.type = Node::Type::Float;
      node.float_value = value.get_ref<double&>();
      break;
    case VT::string:
      node.type = Node::Type::String;
      if (movable) {
        node.string = to_valid_utf8(value.get_ref<std::string&>());
      } else {
        node.string = to_valid_utf8(value.get_ref<const std::string&>());
      }
      break;
    // Bytes become an array of numbers, so the two bytes 1 and 255 read like [1,255].
    case VT::binary:
      node.type = Node::Type::Array;
      for (auto byte : value.get_binary()) {
        Node element;
        element.type = Node::Type::Unsigned;
        element.unsigned_value = byte;
        node.array.push_back(std::move(element));
      }
      break;
    case VT::array:
      if (depth >= kMaxDepth) throw DepthError{};
      node.type = Node::Type::Array;
      node.array.reserve(value.size());
      for (auto& element : value) node.array.push_back(convert(element, depth + 1, movable));
      break;
    case VT::object:
      if (depth >= kMaxDepth) throw DepthError{};
      node.type = Node::Type::Object;
      node.object.reserve(value.size());
      for (auto& [key, element] : value.items()) {
        node.object.emplace_back(key, convert(element, depth + 1, movable));
      }
      break;
  }
  return node;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Node> run() {
    Node node;
    if (!value(node, 0)) return fail();
    skip_ws();
    if (pos_ < text_.size()) {
      set_error("trailing characters", pos_ + 1);
      return fail();
    }
    return node;
  }

 private:
  Result<Node> fail() { return make_error(message_ + position_suffix(text_, error_at_)); }

  // Offsets follow the reference parser: errors found on a character point
  // just past it; errors at the end of input point at the end.
  bool set_error(const char* message, std::size_t at) {
    message_ = message;
    error_at_ = std::min(at, text_.size());
    // Returning false lets a caller record the error and give up in one return statement.
    return false;
  }
  bool error_here(const char* message) { return set_error(message, pos_ + 1); }
  bool eof(const char* message) { return set_error(message, text_.size()); }

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }

  bool value(Node& node, int depth) {
    skip_ws();
    if (pos_ >= text_.size()) return eof("EOF while parsing a value");
    // Taken after the whitespace, so that start and end enclose just the value: for 42 after one
    // space they are 1 and 3.
    node.start = static_cast<std::uint32_t>(pos_);
    bool ok = false;
    switch (text_[pos_]) {
      case 'n':
        ok = literal("null", node, Node::Type::Null);
        break;
      case 't':
        ok = literal("true", node, Node::Type::Bool);
        node.boolean = true;
        break;
      case 'f':
        ok = literal("false", node, Node::Type::Bool);
        break;
      case '"':
        node.type = Node::Type::String;
        ok = string(node.string);
        break;
      case '[':
        ok = array(node, depth);
        break;
      case '{':
        ok = object(node, depth);
        break;
      default:
        if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) {
          ok = number(node);
        } else {
          return error_here("expected value");
        }
    }
    node.end = static_cast<std::uint32_t>(pos_);
    return ok;
  }

  // Reports the first character that does not fit: "nul" is an end-of-input error, while "nulx"
  // gives "expected ident" at the x. What follows a full word is left to the caller.
  bool literal(std::string_view word, Node& node, Node::Type type) {
    node.type = type;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ >= text_.size()) return eof("EOF while parsing a value");
      if (text_[pos_] != word[i]) return error_here(i == 0 ? "expected value" : "expected ident");
      ++pos_;
    }
    return true;
  }

  // Checks the JSON grammar by hand first, because strtod accepts more than JSON allows, such as
  // hex or inf. Integers that fit in 64 bits stay exact, apart from -0; the rest become Float.
  bool number(Node& node) {
    const std::size_t begin = pos_;
    if (text_[pos_] == '-') ++pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (pos_ >= text_.size()) return eof("EOF while parsing a value");
    if (!digit()) return error_here("invalid number");
    bool integral = true;
    if (text_[pos_] == '0') {
      ++pos_;
      // A leading zero must stand alone, so 01 is refused while 0, 0.5 and 0e1 pass.
      if (digit()) return error_here("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ >= text_.size()) return eof("EOF while parsing a value");
      if (!digit()) return error_here("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size()) return eof("EOF while parsing a value");
      if (!digit()) return error_here("invalid number");
      while (digit()) ++pos_;
    }
    std::string_view digits = text_.substr(begin, pos_ - begin);
    if (integral) {
      if (digits[0] == '-') {
        std::int64_t v;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          if (v == 0) {
            node.type = Node::Type::Float;  // "-0" is the float negative zero
            node.float_value = -0.0;
          } else {
            node.type = Node::Type::Signed;
            node.signed_value = v;
          }
          return true;
        }
      } else {
        std::uint64_t v;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // Fails when the integer does not fit in 64 bits, and control goes on to the strtod path:
        // 18446744073709551615 stays Unsigned, 18446744073709551616 becomes a Float.
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          node.type = Node::Type::Unsigned;
          node.unsigned_value = v;
          return true;
        }
      }
    }
    node.type = Node::Type::Float;
    // strtod needs a terminated string, which a view into the text is not.
    std::string copy(digits);
    char* end = nullptr;
    node.float_value = std::strtod(copy.c_str(), &end);
    // Overflow such as 1e999 comes back as infinity and is an error; a number too small to
    // represent is kept as strtod returns it.
    if (node.float_value == HUGE_VAL || node.float_value == -HUGE_VAL) {
      return set_error("number out of range", pos_);
    }
    return true;
  }

  // Returns 0 to 0xFFFF, or a negative number that tells which digit is bad: for 00G0 the third
  // digit fails and the result is -3, from which escape_unit gets index 2 back. The caller must
  // have checked that four characters are there.
  int hex4(std::size_t at) {
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      char c = text_[i];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return -1 - static_cast<int>(i - at);
    }
    return v;
  }

  bool escape_unit(int& unit) {
    if (pos_ + 4 > text_.size()) return eof("EOF while parsing a string");
    unit = hex4(pos_);
    if (unit < 0) {
      std::size_t bad = pos_ + static_cast<std::size_t>(-1 - unit);
      return set_error("invalid escape", bad + 1);
    }
    pos_ += 4;
    return true;
  }

  // Expects pos_ at the opening quote and leaves it after the closing one. Plain stretches are
  // copied in one go; run marks where the current one began.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    std::size_t run = pos_;
    auto flush = [&] { out += to_valid_utf8(text_.substr(run, pos_ - run)); };
    while (true) {
      if (pos_ >= text_.size()) return eof("EOF while parsing a string");
      // As a plain char, a byte from 0x80 up could be negative and would be taken for a control
      // character below.
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        flush();
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      // Copies the text before the backslash while pos_ still points at it; moving on first would
      // put the backslash in the output.
      flush();
      ++pos_;
      if (pos_ >= text_.size()) return eof("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          int unit;
          if (!escape_unit(unit)) return false;
          char32_t scalar = static_cast<char32_t>(unit);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A leading surrogate needs its trailing half.
            if (pos_ + 2 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              pos_ += 2;
              int low;
              if (!escape_unit(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) {
                return set_error("lone leading surrogate in hex escape", pos_);
              }
              // Each half carries ten bits. For the units D83D and DE00, 0x3D shifted by 10 is
              // 0xF400 and the low part is 0x200, so the scalar is 0x10000 + 0xF400 + 0x200 =
              // 0x1F600.
              scalar = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                       (static_cast<char32_t>(low) - 0xDC00);
            } else {
              if (pos_ >= text_.size()) return eof("EOF while parsing a string");
              return set_error("unexpected end of hex escape", pos_ + 1);
            }
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return set_error("lone leading surrogate in hex escape", pos_);
          }
          append_utf8(out, scalar);
          break;
        }
        default:
          return set_error("invalid escape", pos_);
      }
      // The next stretch starts after the escape, so the escape's own characters are not copied
      // again.
      run = pos_;
    }
  }

  bool array(Node& node, int depth) {
    if (depth >= kMaxDepth) return error_here("recursion limit exceeded");
    node.type = Node::Type::Array;
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return eof("EOF while parsing a list");
    // Handled before the loop because the loop needs an element first; a closing bracket right
    // after a comma is a trailing comma instead.
    if (text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      Node element;
      if (!value(element, depth + 1)) return false;
      node.array.push_back(std::move(element));
      skip_ws();
      if (pos_ >= text_.size()) return eof("EOF while parsing a list");
      char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        return true;
      }
      if (c != ',') return error_here("expected `,` or `]`");
      ++pos_;
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == ']') return error_here("trailing comma");
    }
  }

  bool object(Node& node, int depth) {
    if (depth >= kMaxDepth) return error_here("recursion limit exceeded");
    node.type = Node::Type::Object;
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return eof("EOF while parsing an object");
    if (text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (pos_ >= text_.size()) return eof("EOF while parsing an object");
      if (text_[pos_] != '"') return error_here("key must be a string");
      std::string key;
      if (!string(key)) return false;
      const auto key_end = static_cast<std::uint32_t>(pos_);
      skip_ws();
      if (pos_ >= text_.size()) return eof("EOF while parsing an object");
      if (text_[pos_] != ':') return error_here("expected `:`");
      ++pos_;
      Node element;
      if (!value(element, depth + 1)) return false;
      element.key_end = key_end;
      // Entries are appended in text order and repeated keys are kept, which is what lets the tag
      // lookup in enum.h detect a duplicate.
      node.object.emplace_back(std::move(key), std::move(element));
      skip_ws();
      if (pos_ >= text_.size()) return eof("EOF while parsing an object");
      char c = text_[pos_];
      if (c == '}') {
        ++pos_;
        return true;
      }
      if (c != ',') return error_here("expected `,` or `}`");
      ++pos_;
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == '}') return error_here("trailing comma");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string message_;
  std::size_t error_at_ = 0;
};

}  // namespace

Result<Node> node_from_value(nlohmann::json&& value) {
  try {
    return convert(value, 0, true);
  } catch (const DepthError&) {
    return make_error("recursion limit exceeded");
  }
}

Result<Node> node_from_value(const nlohmann::json& value) {
  try {
    // convert takes a mutable reference for both overloads; with movable false it passes strings
    // on as const and changes nothing in value.
    return convert(const_cast<nlohmann::json&>(value), 0, false);
  } catch (const DepthError&) {
    return make_error("recursion limit exceeded");
  }
}

Result<Node> parse_text(std::string_view text) { return Parser(text).run(); }

nlohmann::json node_to_value(const Node& node) {
  switch (node.type) {
    case Node::Type::Null:
      return nullptr;
    case Node::Type::Bool:
      return node.boolean;
    case Node::Type::Unsigned:
      return node.unsigned_value;
    case Node::Type::Signed:
      return node.signed_value;
    case Node::Type::Float:
      return node.float_value;
    case Node::Type::String:
      return node.string;
    case Node::Type::Array: {
      // Starting from an explicit array keeps an empty one as [] rather than null; the object case
      // does the same with {}.
      auto out = nlohmann::json::array();
      for (const auto& element : node.array) out.push_back(node_to_value(element));
      return out;
    }
    case Node::Type::Object: {
      auto out = nlohmann::json::object();
      // With a repeated key the last entry wins: {"a":1,"a":2} becomes {"a":2}.
      for (const auto& [key, element] : node.object) out[key] = node_to_value(element);
      return out;
    }
  }
  return nullptr;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

}  // namespace dravik::json
