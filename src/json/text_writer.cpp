/*
 * Writes compact JSON text and the separate debug notation, both appended to a caller's string.
 * append_value walks a JSON value recursively, sending strings to append_string and numbers to the
 * number writers. Debug strings use their own escapes and are not JSON; debug URLs are masked
 * first and then written the same way. TextDrain lets a long write hand over its text in blocks:
 * the innermost drain is registered per thread, and between_elements consults it.
 */
#include "json/text_writer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/utf8.h"
#include "json/number_text.h"

namespace dravik::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable ASCII other than the quote and the backslash: written as it is.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain, since JSON demands escapes only for the quote, the backslash and bytes
  // below 0x20. Entries from 0x80 up stay false, so callers must test those bytes themselves.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

// Expects valid UTF-8: bytes from 0x80 up are copied unchecked. Text between escapes is copied in
// runs: for a"b the run "a" is flushed at the quote, the escape follows, and the next run starts
// at "b".
void append_escaped_valid(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the pending run written as it is
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kPlain[c] || c >= 0x80) continue;
    out.append(text.data() + run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

// One pass: a save writes hundreds of megabytes of text, nearly all of it plain.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  const std::size_t start = out.size();
  std::size_t run = 0;  // start of the pending run written as it is
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // No valid sequence holds an ASCII byte: the run up to the next one is valid exactly when
      // it is valid on its own.
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      if (!is_valid_utf8(text.substr(i, end - i))) {
        // Drops everything after the opening quote, including escapes already written, and starts
        // over from the repaired text.
        out.resize(start);
        append_escaped_valid(out, to_valid_utf8(text));
        out += '"';
        return;
      }
      // `run` stays where it was, so the checked bytes are copied along with the plain text around
      // them.
      i = end;
      continue;
    }
    out.append(text.data() + run, i - run);
    append_escape(out, c);
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_value(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      out += "null";
      return;
    case Type::boolean:
      out += value.get_ref<const bool&>() ? "true" : "false";
      return;
    case Type::number_unsigned:
      append_u64(out, value.get_ref<const std::uint64_t&>());
      return;
    case Type::number_integer:
      append_i64(out, value.get_ref<const std::int64_t&>());
      return;
    case Type::number_float: {
      double f = value.get_ref<const double&>();
      // JSON has no NaN or infinity, and append_f64 takes only finite values.
      if (std::isfinite(f)) {
        append_f64(out, f);
      } else {
        out += "null";
      }
      return;
    }
    case Type::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    // Bytes become an array of numbers: 1 and 255 give "[1,255]".
    case Type::binary: {
      out += '[';
      bool first = true;
      for (auto byte : value.get_binary()) {
        if (!first) out += ',';
        first = false;
        append_u64(out, byte);
      }
      out += ']';
      return;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, element);
      }
      out += '}';
      return;
    }
  }
}

std::string value_to_text(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

// Drains nest: the constructor remembers the one it replaces and the destructor puts it back. They
// must therefore end in reverse order, on the thread that created them.
TextDrain::TextDrain(std::string& out, std::size_t block, Take take)
    : out_(out), block_(block), take_(std::move(take)), outer_(current()) {
  current() = this;
}

TextDrain::~TextDrain() { current() = outer_; }

TextDrain*& TextDrain::current() {
  // Each thread starts without a drain. The slot is returned by reference so that the constructor
  // and destructor can replace its content.
  thread_local TextDrain* drain = nullptr;
  return drain;
}

// Returns whether the writer should go on. Text is handed over only once it has reached the block
// size: with a block of 4096, 4000 bytes stay and 4200 are passed on whole. A last piece below
// that size remains in `out` for the drain's owner.
bool TextDrain::between_elements(std::string& out) {
  TextDrain* drain = current();
  // The string is matched by address, so text built in another string while a drain is active is
  // left alone.
  if (drain == nullptr || &drain->out_ != &out) return true;
  if (drain->stopped_) return false;
  if (out.size() < drain->block_) return true;
  // A refusal is final: later calls for this string return false without calling `take_` again.
  drain->stopped_ = !drain->take_(out);
  // Offsets into `out` taken before this call no longer hold after it.
  out.clear();
  return !drain->stopped_;
}

void append_debug_string(std::string& out, std::string_view text) {
  std::string valid = to_valid_utf8(text);
  out += '"';
  for (unsigned char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_debug_url(std::string& out, std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // Searching from the right keeps a password that itself contains '@' wholly behind the mask.
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) {
    append_debug_string(out, url);
    return;
  }
  std::string masked(url.substr(0, authority));
  masked += "***";
  masked += url.substr(at);
  append_debug_string(out, masked);
}

}  // namespace dravik::json
