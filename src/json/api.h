#pragma once

// The entry points every module uses to write, read and print records.

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/enum.h"
#include "json/record.h"

namespace dravik::json {

// Compact text in declaration order.
template <class T>
Result<std::string> to_text(const T& value) {
  try {
    std::string out;
    Codec<T>::write_text(out, value);
    return out;
  } catch (const WriteError& e) {
    return make_error(e.message);
  }
}

// Appends to a buffer; false (and the buffer unchanged) when the value cannot be written.
template <class T>
Status append_text(std::string& out, const T& value) {
  const std::size_t size = out.size();
  try {
    Codec<T>::write_text(out, value);
    return Ok{};
  } catch (const WriteError& e) {
    out.resize(size);
    return make_error(e.message);
  }
}

// A JSON value: objects in byte-wise key order.
template <class T>
Result<nlohmann::json> to_value(const T& value) {
  try {
    return Codec<T>::to_value(value);
  } catch (const WriteError& e) {
    return make_error(e.message);
  }
}

// Reads a tree; text trees get " at line L column C" appended to the message, and
// a read that quotes no value names the value's place instead (" at models[2].name").
template <class T>
Result<T> from_node(const Node& node, const Reader& reader) {
  try {
    return Codec<T>::read(node, reader);
  } catch (const ReadError& e) {
    std::string message = e.message;
    if (reader.source == Source::Text || reader.buffered_root) {
      message += position_suffix(reader.text, e.offset.value_or(reader.text.size()));
    } else if (reader.quote == ValueQuote::None) {
      if (std::string place = node_place(node, e.node); !place.empty()) message += " at " + place;
    }
    return make_error(std::move(message));
  }
}

template <class T>
Result<T> from_value(const nlohmann::json& value, ValueQuote quote = ValueQuote::Whole) {
  auto node = node_from_value(value);
  if (!node) return make_error(node.error());
  return from_node<T>(*node, Reader{.quote = quote});
}

template <class T>
Result<T> from_value(nlohmann::json&& value, ValueQuote quote = ValueQuote::Whole) {
  auto node = node_from_value(std::move(value));
  if (!node) return make_error(node.error());
  return from_node<T>(*node, Reader{.quote = quote});
}

template <class T>
Result<T> from_text(std::string_view text) {
  auto node = parse_text(text);
  if (!node) return make_error(node.error());
  return from_node<T>(*node, Reader{Source::Text, text});
}

template <class T>
std::string debug_text(const T& value) {
  std::string out;
  Codec<T>::debug(out, value);
  return out;
}

}  // namespace dravik::json
