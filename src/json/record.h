#pragma once

// Records: a struct with public members and one field list,
//
//   template <> struct json::Record<Release> {
//     static constexpr std::string_view name = "Release";
//     static constexpr auto fields = std::make_tuple(
//         json::field("id", &Release::id),
//         json::field("created_at", &Release::created_at).rename("createdAt"),
//         json::field("notes", &Release::notes).or_default(&default_notes),
//         json::field("token", &Release::token).credential());
//   };
//
// The list drives the compact text writer (declaration order), the value
// writer (byte-wise key order), the reader (object and positional forms) and
// the debug text.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"

namespace dravik::json {

// How an enum variant's content is laid out (records that are not variants
// are always Struct).
enum class Shape {
  Unit,     // no content
  Newtype,  // one unnamed value: the content is that value
  Tuple,    // several unnamed values: an array
  Struct,   // named fields: an object
};

inline constexpr std::string_view kCredentialMask = "\"***\"";

// What a member's debug text hides: debug texts reach log lines.
enum class Redaction {
  None,
  Credential,   // the whole value shows the mask (an absent optional still shows None)
  UrlUserInfo,  // a URL's user name and password show the mask
  MapValues,    // a map's values show the mask, its keys stay
};

template <class T>
struct Record;

template <class T>
concept IsRecord = requires {
  Record<T>::fields;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
struct Field {
  using Owner = R;
  using Member = M;

  std::string_view name;  // the member's name: debug text
  M R::*member;
  std::string_view key;  // the JSON key
  M (*make_default)() = nullptr;
  bool value_default = false;  // an absent member takes M{}
  Redaction redaction = Redaction::None;

  constexpr Field rename(std::string_view json_key) const {
    Field f = *this;
    f.key = json_key;
    return f;
  }
  constexpr Field or_default(M (*make)()) const {
    Field f = *this;
    f.make_default = make;
    return f;
  }
  // An absent member takes the member type's empty value (false, 0, "", []).
  constexpr Field or_empty() const {
    Field f = *this;
    f.value_default = true;
    return f;
  }
  constexpr Field credential() const { return redacted(Redaction::Credential); }
  // A URL whose user name and password, if any, are hidden in debug texts.
  constexpr Field url() const { return redacted(Redaction::UrlUserInfo); }
  // A map whose values (environment variables, say) are hidden in debug texts.
  constexpr Field secret_values() const { return redacted(Redaction::MapValues); }
  constexpr Field redacted(Redaction how) const {
    Field f = *this;
    f.redaction = how;
    return f;
  }
  constexpr bool has_default() const { return make_default != nullptr || value_default; }
  M default_value() const { return make_default ? make_default() : M{}; }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return Field<R, M>{name, member, name};
}

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;

template <class T, class F>
void for_each_field(F&& f) {
  std::apply(
      [&](const auto&... fields) {
        std::size_t i = 0;
        (f(fields, i++), ...);
      },
      Record<T>::fields);
}

// Calls f(field) for the field at run-time index i.
template <class T, class F, std::size_t... Is>
void with_field_impl(std::size_t i, F&& f, std::index_sequence<Is...>) {
  (void)((i == Is ? (f(std::get<Is>(Record<T>::fields)), true) : false) || ...);
}
template <class T, class F>
void with_field(std::size_t i, F&& f) {
  with_field_impl<T>(i, std::forward<F>(f), std::make_index_sequence<field_count<T>>{});
}

template <class T>
std::size_t find_field(std::string_view key) {
  std::size_t found = field_count<T>;
  for_each_field<T>([&](const auto& f, std::size_t i) {
    if (found == field_count<T> && f.key == key) found = i;
  });
  return found;
}

template <class T>
std::string_view first_field_key() {
  std::string_view key;
  for_each_field<T>([&](const auto& f, std::size_t i) {
    if (i == 0) key = f.key;
  });
  return key;
}

template <class T>
constexpr Shape shape_of() {
  if constexpr (requires { Record<T>::shape; }) {
    return Record<T>::shape;
  } else {
    return Shape::Struct;
  }
}

template <class T>
constexpr std::string_view debug_name_of() {
  if constexpr (requires { Record<T>::debug_name; }) {
    return Record<T>::debug_name;
  } else {
    return Record<T>::name;
  }
}

template <class Fld>
void settle_absent(const Fld& f, typename Fld::Owner& out, bool& missing) {
  using M = typename Fld::Member;
  if (f.has_default()) {
    out.*(f.member) = f.default_value();
  } else if constexpr (is_optional<M>::value) {
    out.*(f.member) = std::nullopt;
  } else {
    missing = true;
  }
}

template <class Fld>
void debug_member(std::string& out, const Fld& f, const typename Fld::Owner& value) {
  using M = typename Fld::Member;
  const M& member = value.*(f.member);
  switch (f.redaction) {
    case Redaction::None:
      break;
    case Redaction::Credential:
      if constexpr (is_optional<M>::value) {
        if (!member) {
          out += "None";
          return;
        }
      }
      out += kCredentialMask;
      return;
    case Redaction::UrlUserInfo:
      if constexpr (std::is_same_v<M, std::string>) {
        append_debug_url(out, member);
        return;
      }
      break;
    case Redaction::MapValues:
      if constexpr (requires { member.begin()->first; }) {
        out += '{';
        bool first = true;
        for (const auto& entry : member) {
          if (!first) out += ", ";
          first = false;
          append_debug_string(out, entry.first);
          out += ": ";
          out += kCredentialMask;
        }
        out += '}';
        return;
      }
      break;
  }
  Codec<M>::debug(out, member);
}

}  // namespace detail

// The object form: keys in any order, unknown keys skipped, defaults for
// absent members, the first missing member in declaration order named.
template <class T>
T read_record_object(const Node& n, const Reader& r) {
  constexpr std::size_t count = detail::field_count<T>;
  T out{};
  std::array<bool, count + 1> seen{};
  for (const auto& [key, value] : n.object) {
    std::size_t i = detail::find_field<T>(key);
    if (i == count) continue;
    if (seen[i]) r.fail_at_key(value, "duplicate field `" + key + "`");
    seen[i] = true;
    detail::with_field<T>(i, [&](const auto& f) {
      using M = typename std::decay_t<decltype(f)>::Member;
      out.*(f.member) = Codec<M>::read(value, r);
    });
  }
  detail::for_each_field<T>([&](const auto& f, std::size_t i) {
    if (seen[i]) return;
    bool missing = false;
    detail::settle_absent(f, out, missing);
    if (missing) r.fail_after(n, "missing field `" + std::string(f.key) + "`");
  });
  return out;
}

// Elements left after the last member: the message depends on the source.
inline void fail_surplus(const Node& n, const Reader& r, std::size_t read) {
  switch (r.source) {
    case Source::Value:
      r.fail_at(n, "invalid length " + std::to_string(n.array.size()) +
                       ", expected fewer elements in array");
    case Source::Buffered:
      r.fail_at(n, "invalid length " + std::to_string(n.array.size()) + ", expected " +
                       elements(read) + " in sequence");
    case Source::Text:
      throw ReadError{"trailing characters", n.array[read].start + std::size_t{1}};
  }
}

// The positional form: element i is member i; missing tail members take their
// defaults or fail with the invalid-length message. `what` names the record
// in messages ("struct Account").
template <class T>
T read_record_array(const Node& n, const Reader& r, std::string_view what) {
  constexpr std::size_t count = detail::field_count<T>;
  T out{};
  detail::for_each_field<T>([&](const auto& f, std::size_t i) {
    using M = typename std::decay_t<decltype(f)>::Member;
    if (i < n.array.size()) {
      out.*(f.member) = Codec<M>::read(n.array[i], r);
    } else if (f.has_default()) {
      out.*(f.member) = f.default_value();
    } else {
      r.fail_after(n, "invalid length " + std::to_string(i) + ", expected " + std::string(what) +
                          " with " + elements(count));
    }
  });
  if (n.array.size() > count) fail_surplus(n, r, count);
  return out;
}

template <class T>
T read_record(const Node& n, const Reader& r, std::string_view what) {
  if (n.is(Node::Type::Object)) return read_record_object<T>(n, r);
  if (n.is(Node::Type::Array)) return read_record_array<T>(n, r, what);
  r.invalid_type(n, what);
}

template <class T>
void write_record_fields_text(std::string& out, const T& v, bool& first) {
  detail::for_each_field<T>([&](const auto& f, std::size_t) {
    using M = typename std::decay_t<decltype(f)>::Member;
    if (!first) out += ',';
    first = false;
    append_string(out, f.key);
    out += ':';
    Codec<M>::write_text(out, v.*(f.member));
  });
}

template <class T>
void write_record_fields_value(nlohmann::json& out, const T& v) {
  detail::for_each_field<T>([&](const auto& f, std::size_t) {
    using M = typename std::decay_t<decltype(f)>::Member;
    out[std::string(f.key)] = Codec<M>::to_value(v.*(f.member));
  });
}

// "Name { a: 1, b: \"x\" }", or the name alone for a record without members.
template <class T>
void debug_record(std::string& out, const T& v, std::string_view name) {
  out += name;
  if constexpr (detail::field_count<T> == 0) {
    return;
  } else {
    out += " { ";
    detail::for_each_field<T>([&](const auto& f, std::size_t i) {
      if (i) out += ", ";
      out += f.name;
      out += ": ";
      detail::debug_member(out, f, v);
    });
    out += " }";
  }
}

// The codec of every record, unless the record's header declares its codec
// (DRAVIK_JSON_CODEC_DECLARE) to instantiate it in one .cpp only.
template <class T>
struct RecordCodec {
  static std::string what() { return "struct " + std::string(Record<T>::name); }
  static void write_text(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    write_record_fields_text(out, v, first);
    out += '}';
  }
  static nlohmann::json to_value(const T& v) {
    auto out = nlohmann::json::object();
    write_record_fields_value(out, v);
    return out;
  }
  static T read(const Node& n, const Reader& r) { return read_record<T>(n, r, what()); }
  static void debug(std::string& out, const T& v) {
    debug_record(out, v, detail::debug_name_of<T>());
  }
};

template <class T>
requires IsRecord<T>
struct Codec<T> : RecordCodec<T> {
};

}  // namespace dravik::json
