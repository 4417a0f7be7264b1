#include "json/text_writer.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "json/number_text.h"

namespace dravik::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_valid(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (escape) {
      out += escape;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  if (is_valid_utf8(text)) {
    append_escaped_valid(out, text);
  } else {
    append_escaped_valid(out, to_valid_utf8(text));
  }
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

TextDrain::TextDrain(std::string& out, std::size_t block, Take take)
    : out_(out), block_(block), take_(std::move(take)), outer_(current()) {
  current() = this;
}

TextDrain::~TextDrain() { current() = outer_; }

TextDrain*& TextDrain::current() {
  thread_local TextDrain* drain = nullptr;
  return drain;
}

bool TextDrain::between_elements(std::string& out) {
  TextDrain* drain = current();
  if (drain == nullptr || &drain->out_ != &out) return true;
  if (drain->stopped_) return false;
  if (out.size() < drain->block_) return true;
  drain->stopped_ = !drain->take_(out);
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
