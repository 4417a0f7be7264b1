/*
 * Converts C++ values to JSON text, to JSON trees and to debug text, and reads them back from
 * parsed nodes. Container codecs call the codec of their element type, so a nested type is
 * resolved at compile time, layer by layer. Text writers append to a buffer shared by the whole
 * write, and a failure leaves by exception: WriteError from writers, ReadError from readers. The
 * text and tree writers of a type must agree on names and on how special values appear, because
 * callers may use either.
 */
#pragma once

// One Codec<T> per member type: its text writer, value writer, reader and
// debug text. Records and enums get theirs from record.h and enum.h.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "json/node.h"
#include "json/number_text.h"
#include "json/read.h"
#include "json/text_writer.h"

namespace dravik::json {

// Thrown by a writer for the one value that cannot be written (a system time
// before 1970); caught at the top of every write.
struct WriteError {
  std::string message;
};

// Left undefined, so using a type that has no codec is a compile error.
template <class T>
struct Codec;

// Declares the codec of a large record or variant enum in its header; the
// type's .cpp defines it once with DRAVIK_JSON_CODEC_DEFINE (json/codec_instance.h).
// Includers then call these functions instead of instantiating the writers,
// readers and debug texts of the whole type. Write it at global scope, right
// after the type's Record or VariantEnum, before anything uses the codec.
#define DRAVIK_JSON_CODEC_DECLARE(T)                                               \
  template <>                                                                      \
  struct dravik::json::Codec<T> {                                                  \
    static void write_text(std::string& out, const T& v);                          \
    static nlohmann::json to_value(const T& v);                                    \
    static T read(const ::dravik::json::Node& n, const ::dravik::json::Reader& r); \
    static void debug(std::string& out, const T& v);                               \
  }
// The same for a type that is written but never read (the live state).
#define DRAVIK_JSON_CODEC_DECLARE_WRITE_ONLY(T)           \
  template <>                                             \
  struct dravik::json::Codec<T> {                         \
    static void write_text(std::string& out, const T& v); \
    static nlohmann::json to_value(const T& v);           \
    static void debug(std::string& out, const T& v);      \
  }

template <>
struct Codec<std::string> {
  static void write_text(std::string& out, const std::string& v) { append_string(out, v); }
  static nlohmann::json to_value(const std::string& v) { return v; }
  static std::string read(const Node& n, const Reader& r) {
    // The code below relies on invalid_type not returning; the same goes for the other invalid_
    // and fail_ calls in these readers.
    if (!n.is(Node::Type::String)) r.invalid_type(n, "a string");
    return n.string;
  }
  static void debug(std::string& out, const std::string& v) { append_debug_string(out, v); }
};

template <>
struct Codec<bool> {
  static void write_text(std::string& out, bool v) { out += v ? "true" : "false"; }
  static nlohmann::json to_value(bool v) { return v; }
  static bool read(const Node& n, const Reader& r) {
    if (!n.is(Node::Type::Bool)) r.invalid_type(n, "a boolean");
    return n.boolean;
  }
  static void debug(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// The name serves as the expected type in read errors. An integer type not listed falls off the
// end, which is not allowed in a constant expression, so its reader does not compile.
template <class T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

// Covers the integer types with one template. bool has its own codec above, and char is left out
// so that it is not silently treated as a number.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct Codec<T> {
  static void write_text(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) {
      append_i64(out, v);
    } else {
      append_u64(out, v);
    }
  }
  static nlohmann::json to_value(T v) { return v; }
  static T read(const Node& n, const Reader& r) {
    constexpr const char* name = integer_name<T>();
    switch (n.type) {
      case Node::Type::Unsigned:
        // Compared in 64 bits before narrowing: 300 for a uint8_t exceeds 255 and is refused
        // instead of wrapping to 44.
        if (n.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          r.invalid_value(n, name);
        }
        return static_cast<T>(n.unsigned_value);
      case Node::Type::Signed:
        if constexpr (std::is_signed_v<T>) {
          // Only the lower bound is tested, which relies on Signed nodes holding negative numbers:
          // -200 for an int8_t is below -128 and is refused. For an unsigned T this branch
          // disappears and the value is always refused.
          if (n.signed_value >= std::numeric_limits<T>::min())
            return static_cast<T>(n.signed_value);
        }
        r.invalid_value(n, name);
      default:
        // Float nodes end here as well, so a number held as a float is refused even when it is
        // whole.
        r.invalid_type(n, name);
    }
  }
  static void debug(std::string& out, T v) { write_text(out, v); }
};

template <>
struct Codec<double> {
  static void write_text(std::string& out, double v) {
    // JSON has no NaN or infinity, so both writers put null in their place. The reader below does
    // not take null, so such a value cannot be read back as a plain double.
    if (std::isfinite(v)) {
      append_f64(out, v);
    } else {
      out += "null";
    }
  }
  static nlohmann::json to_value(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
  }
  static double read(const Node& n, const Reader& r) {
    switch (n.type) {
      case Node::Type::Unsigned:
        // Integers are accepted for a double; beyond 2^53 the conversion may round.
        return static_cast<double>(n.unsigned_value);
      case Node::Type::Signed:
        return static_cast<double>(n.signed_value);
      case Node::Type::Float:
        return n.float_value;
      default:
        r.invalid_type(n, "f64");
    }
  }
  static void debug(std::string& out, double v) { append_debug_f64(out, v); }
};

template <>
struct Codec<DateTime> {
  static void write_text(std::string& out, const DateTime& v) {
    // Digits, '-', ':', 'T', '.' and 'Z' only: nothing to escape.
    out += '"';
    append_rfc3339(out, v);
    out += '"';
  }
  static nlohmann::json to_value(const DateTime& v) { return format_rfc3339(v); }
  static DateTime read(const Node& n, const Reader& r) {
    if (!n.is(Node::Type::String)) {
      r.invalid_type(n, "an RFC 3339 formatted date and time string");
    }
    auto parsed = parse_rfc3339(n.string);
    // Text that is a string but not a valid date fails with the parser's own message, placed at
    // this node.
    if (!parsed) r.fail_at(n, parsed.error());
    return *parsed;
  }
  static void debug(std::string& out, const DateTime& v) { out += format_rfc3339(v); }
};

// Has no read function, so a type containing a SystemTime can be written but not read through this
// codec.
template <>
struct Codec<SystemTime> {
  static void check(const SystemTime& v) {
    // Both writers call this before adding anything of their own, and the cast to unsigned relies
    // on it. debug does not, and prints negative seconds as they are.
    if (v.secs < 0) throw WriteError{"SystemTime must be later than UNIX_EPOCH"};
  }
  static void write_text(std::string& out, const SystemTime& v) {
    check(v);
    // The keys are spelled out by hand here and must stay the same as those in to_value.
    out += "{\"secs_since_epoch\":";
    append_u64(out, static_cast<std::uint64_t>(v.secs));
    out += ",\"nanos_since_epoch\":";
    append_u64(out, v.nanos);
    out += '}';
  }
  static nlohmann::json to_value(const SystemTime& v) {
    check(v);
    return {{"secs_since_epoch", static_cast<std::uint64_t>(v.secs)},
            {"nanos_since_epoch", v.nanos}};
  }
  static void debug(std::string& out, const SystemTime& v) {
    out += "SystemTime { tv_sec: " + std::to_string(v.secs) +
           ", tv_nsec: " + std::to_string(v.nanos) + " }";
  }
};

// Arbitrary JSON carried through unchanged (tool arguments, schemas).
template <>
struct Codec<nlohmann::json> {
  static void write_text(std::string& out, const nlohmann::json& v) { append_value(out, v); }
  static nlohmann::json to_value(const nlohmann::json& v) { return v; }
  static nlohmann::json read(const Node& n, const Reader&) { return node_to_value(n); }
  static void debug(std::string& out, const nlohmann::json& v) { append_value(out, v); }
};

// An empty optional and null stand for each other. An inner value that is itself written as null
// therefore comes back empty: an optional holding NaN is written as null and read as nullopt.
template <class T>
struct Codec<std::optional<T>> {
  static void write_text(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write_text(out, *v);
    } else {
      out += "null";
    }
  }
  static nlohmann::json to_value(const std::optional<T>& v) {
    if (!v) return nullptr;
    return Codec<T>::to_value(*v);
  }
  static std::optional<T> read(const Node& n, const Reader& r) {
    if (n.is(Node::Type::Null)) return std::nullopt;
    return Codec<T>::read(n, r);
  }
  // Debug text keeps the difference that JSON loses: 5 becomes "Some(5)" and an empty optional
  // "None".
  static void debug(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    Codec<T>::debug(out, *v);
    out += ')';
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write_text(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The comma goes before each element but the first, so an empty vector gives "[]" and two
      // elements "[1,2]".
      if (i) out += ',';
      Codec<T>::write_text(out, v[i]);
    }
    out += ']';
  }
  static nlohmann::json to_value(const std::vector<T>& v) {
    auto out = nlohmann::json::array();
    for (const auto& element : v) out.push_back(Codec<T>::to_value(element));
    return out;
  }
  static std::vector<T> read(const Node& n, const Reader& r) {
    if (!n.is(Node::Type::Array)) r.invalid_type(n, "a sequence");
    std::vector<T> out;
    out.reserve(n.array.size());
    // The first element that fails ends the whole read by exception; no partial vector is
    // returned.
    for (const auto& element : n.array) out.push_back(Codec<T>::read(element, r));
    return out;
  }
  static void debug(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      Codec<T>::debug(out, v[i]);
    }
    out += ']';
  }
};

// A pair is a JSON array of exactly two elements, first then second.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write_text(std::string& out, const std::pair<A, B>& v) {
    out += '[';
    Codec<A>::write_text(out, v.first);
    out += ',';
    Codec<B>::write_text(out, v.second);
    out += ']';
  }
  static nlohmann::json to_value(const std::pair<A, B>& v) {
    // array() is spelled out because a plain brace list whose elements are themselves two-element
    // arrays starting with a string would become an object.
    return nlohmann::json::array({Codec<A>::to_value(v.first), Codec<B>::to_value(v.second)});
  }
  static std::pair<A, B> read(const Node& n, const Reader& r) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (!n.is(Node::Type::Array)) r.invalid_type(n, expected);
    const auto& items = n.array;
    // Each element is read before the next one is found missing.
    auto short_of = [&](std::size_t count) {
      r.fail_after(
          n, "invalid length " + std::to_string(count) + ", expected " + std::string(expected));
    };
    // "[]" fails with "invalid length 0, expected a tuple of size 2". With one element, that
    // element's own error comes before the length error.
    if (items.empty()) short_of(0);
    A first = Codec<A>::read(items[0], r);
    if (items.size() == 1) short_of(1);
    std::pair<A, B> out{std::move(first), Codec<B>::read(items[1], r)};
    if (items.size() > 2) {
      // Extra elements are reported in the manner of the source. Three elements from a value tree
      // give "invalid length 3, expected fewer elements in array"; text gives "trailing
      // characters", placed one past the start of the third element.
      switch (r.source) {
        case Source::Value:
          r.fail_at(n, "invalid length " + std::to_string(items.size()) +
                           ", expected fewer elements in array");
        case Source::Buffered:
          r.fail_at(n, "invalid length " + std::to_string(items.size()) + ", expected " +
                           elements(2) + " in sequence");
        case Source::Text:
          throw ReadError{"trailing characters", items[2].start + std::size_t{1}};
      }
    }
    return out;
  }
  static void debug(std::string& out, const std::pair<A, B>& v) {
    out += '(';
    Codec<A>::debug(out, v.first);
    out += ", ";
    Codec<B>::debug(out, v.second);
    out += ')';
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static void write_text(std::string& out, const std::map<std::string, V>& v) {
    out += '{';
    bool first = true;
    // std::map iterates in byte-wise key order, so equal maps produce identical text whatever
    // order they were filled in.
    for (const auto& [key, value] : v) {
      if (!first) out += ',';
      first = false;
      // Keys can hold any characters, so they go through the same string writer as values.
      append_string(out, key);
      out += ':';
      Codec<V>::write_text(out, value);
    }
    out += '}';
  }
  static nlohmann::json to_value(const std::map<std::string, V>& v) {
    auto out = nlohmann::json::object();
    for (const auto& [key, value] : v) out[key] = Codec<V>::to_value(value);
    return out;
  }
  static std::map<std::string, V> read(const Node& n, const Reader& r) {
    if (!n.is(Node::Type::Object)) r.invalid_type(n, "a map");
    std::map<std::string, V> out;
    // Should the node hold a key twice, the later value replaces the earlier one.
    for (const auto& [key, value] : n.object) out[key] = Codec<V>::read(value, r);
    return out;
  }
  static void debug(std::string& out, const std::map<std::string, V>& v) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out += ", ";
      first = false;
      // Keys are quoted as debug strings, so the result resembles JSON but is not meant to be
      // parsed as such.
      append_debug_string(out, key);
      out += ": ";
      Codec<V>::debug(out, value);
    }
    out += '}';
  }
};

}  // namespace dravik::json
