/*
 * Turns C++ enums and std::variant sums into JSON text, JSON values and debug texts, and reads
 * them back from a Node. A specialisation per type supplies the names and the form. Reading first
 * looks up the variant's name to get an index, then builds that alternative through make_variant;
 * the untagged form has no name and tries the alternatives in order. Writing visits the active
 * alternative and lets its Shape decide how the content looks. Bad input leaves through the
 * Reader's error calls, which the code here relies on not to return.
 */
#pragma once

// Enums. A plain enum (no variant carries content) is written as its
// variant's name:
//
//   template <> struct json::Enum<LoginStatus> {
//     static constexpr std::string_view name = "LoginStatus";
//     static constexpr std::array cases = {
//         json::EnumCase<LoginStatus>{LoginStatus::Idle, "Idle"}, ...};
//   };
//
// An enum whose variants carry content is a std::variant of one record per
// variant (Record<Alt> gives the variant's JSON name, its Shape and fields,
// and optionally a debug_name), with a VariantEnum specialisation choosing
// the form:
//
//   template <> struct json::VariantEnum<DownloadState> {
//     static constexpr std::string_view name = "DownloadState";
//     static constexpr EnumForm form = EnumForm::InternallyTagged;
//     static constexpr std::string_view tag = "status";
//   };

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"

namespace dravik::json {

// One row of an enum's table. Lookups scan the rows in order and stop at the first match, so a
// value or name that appears twice resolves to its earlier row.
template <class E>
struct EnumCase {
  E value;
  std::string_view name;        // the JSON string
  std::string_view debug = {};  // the identifier in debug texts, when it differs
};

template <class E>
struct Enum;

template <class E>
concept IsPlainEnum = requires {
  Enum<E>::cases;
};

namespace detail {

template <class E>
constexpr std::size_t case_count = std::tuple_size_v<std::decay_t<decltype(Enum<E>::cases)>>;

template <class E>
std::array<std::string_view, case_count<E>> case_names() {
  std::array<std::string_view, case_count<E>> names{};
  for (std::size_t i = 0; i < case_count<E>; ++i) names[i] = Enum<E>::cases[i].name;
  return names;
}

template <class E>
const EnumCase<E>& case_of(E value) {
  for (const auto& c : Enum<E>::cases) {
    if (c.value == value) return c;
  }
  // A value outside the table, such as one cast from an integer, is shown as the first row, so the
  // table must have at least one row.
  return Enum<E>::cases[0];
}

[[noreturn]] inline void unknown_variant(const Reader& r, const Node& at, std::string_view name,
                                         const std::string_view* names, std::size_t count) {
  r.unknown_variant(at, name, expected_names(names, count));
}

}  // namespace detail

template <class E>
requires IsPlainEnum<E>
struct Codec<E> {
  static void write_text(std::string& out, E v) { append_string(out, detail::case_of(v).name); }
  static nlohmann::json to_value(E v) { return std::string(detail::case_of(v).name); }

  static E by_name(const Node& at, const std::string& name, const Reader& r) {
    for (const auto& c : Enum<E>::cases) {
      if (c.name == name) return c.value;
    }
    auto names = detail::case_names<E>();
    detail::unknown_variant(r, at, name, names.data(), names.size());
  }

  // Accepts the bare name, or an object with that name as its one key and null as content: "Idle"
  // and {"Idle":null} read the same.
  static E read(const Node& n, const Reader& r) {
    if (n.is(Node::Type::String)) return by_name(n, n.string, r);
    if (n.is(Node::Type::Object)) {
      // The count comes first because object[0] needs an entry to exist; both {} and an object
      // with two keys are refused.
      if (n.object.size() != 1) r.invalid_value(n, "map with a single key");
      const auto& [key, content] = n.object[0];
      // The key is resolved before the content is checked, so {"Nope":1} is reported as an unknown
      // variant and not as a wrong content type.
      E value = by_name(content, key, r);
      if (!content.is(Node::Type::Null)) r.invalid_type(content, "unit");
      return value;
    }
    r.invalid_type(n, "string or map");
  }

  static void debug(std::string& out, E v) {
    const auto& c = detail::case_of(v);
    out += c.debug.empty() ? c.name : c.debug;
  }
};

enum class EnumForm {
  External,          // "Unit" or {"Variant":content}
  InternallyTagged,  // {"tag":"Variant", fields...}
  Untagged,          // the content alone
};

template <class V>
struct VariantEnum;

template <class V>
concept IsVariantEnum = requires {
  VariantEnum<V>::form;
};

namespace detail {

template <class V>
struct variant_names;
// Unpacks the variant's type list so that the position of a name equals the std::variant index of
// its record; variant_index and make_variant depend on that match.
template <class... Alts>
struct variant_names<std::variant<Alts...>> {
  static constexpr std::array<std::string_view, sizeof...(Alts)> value = {Record<Alts>::name...};
};

// Turns a run-time index into a compile-time type. The fold stops at the first hit, so make runs
// for one alternative only: with i = 1 of three, index 0 gives false, index 1 assigns and gives
// true, and index 2 is not tried.
template <class V, std::size_t... Is>
V make_variant_impl(std::size_t i, const auto& make, std::index_sequence<Is...>) {
  // Starts as the first alternative, which must therefore be default-constructible. An i past the
  // end would return it unchanged, so callers check the index first. The assignment picks the
  // alternative by type, so no record type may appear twice in V.
  V out;
  ((i == Is ? (out = make.template operator()<std::variant_alternative_t<Is, V>>(), true)
            : false) ||
   ...);
  return out;
}
// Builds the alternative at run-time index i with make.template operator()<Alt>().
template <class V>
V make_variant(std::size_t i, const auto& make) {
  return make_variant_impl<V>(i, make, std::make_index_sequence<std::variant_size_v<V>>{});
}

// Returns the number of alternatives when no name matches, which index_of treats as not found.
template <class V>
std::size_t variant_index(std::string_view name) {
  const auto& names = variant_names<V>::value;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

// Messages name a variant by its identifier, which can differ from its JSON tag.
template <class Alt>
std::string variant_what(std::string_view enum_name, std::string_view kind) {
  return std::string(kind) + " " + std::string(enum_name) +
         "::" + std::string(debug_name_of<Alt>());
}

template <class Alt>
const auto& only_field() {
  return std::get<0>(Record<Alt>::fields);
}

// The content of an externally tagged or untagged variant, by its shape.
template <class Alt>
Alt read_content(const Node& content, const Reader& r, std::string_view enum_name) {
  constexpr Shape shape = shape_of<Alt>();
  if constexpr (shape == Shape::Unit) {
    if (!content.is(Node::Type::Null)) r.invalid_type(content, "unit");
    return Alt{};
  } else if constexpr (shape == Shape::Newtype) {
    Alt out{};
    const auto& f = only_field<Alt>();
    using M = typename std::decay_t<decltype(f)>::Member;
    out.*(f.member) = Codec<M>::read(content, r);
    return out;
  } else if constexpr (shape == Shape::Tuple) {
    const std::string what = variant_what<Alt>(enum_name, "tuple variant");
    if (!content.is(Node::Type::Array)) r.invalid_type(content, "tuple variant");
    // An empty array is reported as a unit value before the element reader sees it, so [] gets its
    // own message whatever the tuple's length.
    if (content.array.empty()) r.fail_at(content, "invalid type: unit value, expected " + what);
    return read_record_array<Alt>(content, r, what);
  } else {
    const std::string what = variant_what<Alt>(enum_name, "struct variant");
    if (content.is(Node::Type::Object)) return read_record_object<Alt>(content, r);
    // A struct may also come as an array of its fields, but not when the Reader's source is a JSON
    // value; there an array falls through to the type error below.
    if (content.is(Node::Type::Array) && r.source != Source::Value) {
      return read_record_array<Alt>(content, r, what);
    }
    r.invalid_type(content, "struct variant");
  }
}

// Writes the content alone; the caller adds any variant name around it. A Newtype holding 5 gives
// 5, a Tuple of 1 and 2 gives [1,2], and a Unit gives null.
template <class Alt>
void write_content_text(std::string& out, const Alt& v) {
  constexpr Shape shape = shape_of<Alt>();
  if constexpr (shape == Shape::Newtype) {
    const auto& f = only_field<Alt>();
    using M = typename std::decay_t<decltype(f)>::Member;
    Codec<M>::write_text(out, v.*(f.member));
  } else if constexpr (shape == Shape::Tuple) {
    out += '[';
    for_each_field<Alt>([&](const auto& f, std::size_t i) {
      using M = typename std::decay_t<decltype(f)>::Member;
      if (i) out += ',';
      Codec<M>::write_text(out, v.*(f.member));
    });
    out += ']';
  } else if constexpr (shape == Shape::Struct) {
    out += '{';
    bool first = true;
    write_record_fields_text(out, v, first);
    out += '}';
  } else {
    out += "null";
  }
}

// Builds the same content as write_content_text, but as a JSON value, so a change to one shape has
// to be made in both.
template <class Alt>
nlohmann::json content_value(const Alt& v) {
  constexpr Shape shape = shape_of<Alt>();
  if constexpr (shape == Shape::Newtype) {
    const auto& f = only_field<Alt>();
    using M = typename std::decay_t<decltype(f)>::Member;
    return Codec<M>::to_value(v.*(f.member));
  } else if constexpr (shape == Shape::Tuple) {
    auto out = nlohmann::json::array();
    for_each_field<Alt>([&](const auto& f, std::size_t) {
      using M = typename std::decay_t<decltype(f)>::Member;
      out.push_back(Codec<M>::to_value(v.*(f.member)));
    });
    return out;
  } else if constexpr (shape == Shape::Struct) {
    auto out = nlohmann::json::object();
    write_record_fields_value(out, v);
    return out;
  } else {
    return nullptr;
  }
}

template <class Alt>
void debug_alternative(std::string& out, const Alt& v) {
  constexpr Shape shape = shape_of<Alt>();
  // Positional shapes print as Name(a, b); Unit and Struct records are left to debug_record.
  if constexpr (shape == Shape::Newtype || shape == Shape::Tuple) {
    out += debug_name_of<Alt>();
    out += '(';
    for_each_field<Alt>([&](const auto& f, std::size_t i) {
      if (i) out += ", ";
      debug_member(out, f, v);
    });
    out += ')';
  } else {
    debug_record(out, v, debug_name_of<Alt>());
  }
}

}  // namespace detail

// The codec of every variant enum, unless its header declares the codec
// (DRAVIK_JSON_CODEC_DECLARE) to instantiate it in one .cpp only.
template <class V>
struct VariantCodec {
  using Info = VariantEnum<V>;

  static void write_text(std::string& out, const V& v) {
    std::visit(
        [&](const auto& alt) {
          using Alt = std::decay_t<decltype(alt)>;
          constexpr Shape shape = detail::shape_of<Alt>();
          if constexpr (Info::form == EnumForm::External) {
            // A Unit alternative is the bare string; the others become a one-key object, so a
            // Newtype named Count holding 5 is written as {"Count":5}. read_external expects this
            // split.
            if constexpr (shape == Shape::Unit) {
              append_string(out, Record<Alt>::name);
            } else {
              out += '{';
              append_string(out, Record<Alt>::name);
              out += ':';
              detail::write_content_text(out, alt);
              out += '}';
            }
          } else if constexpr (Info::form == EnumForm::InternallyTagged) {
            out += '{';
            append_string(out, Info::tag);
            out += ':';
            append_string(out, Record<Alt>::name);
            // The tag is already in the object, so first starts false and the record's first field
            // is preceded by a comma, as in {"status":"Paused","id":7}. Other shapes add nothing
            // after the tag.
            bool first = false;
            if constexpr (shape == Shape::Struct) write_record_fields_text(out, alt, first);
            out += '}';
          } else {
            detail::write_content_text(out, alt);
          }
        },
        v);
  }

  static nlohmann::json to_value(const V& v) {
    return std::visit(
        [&](const auto& alt) -> nlohmann::json {
          using Alt = std::decay_t<decltype(alt)>;
          constexpr Shape shape = detail::shape_of<Alt>();
          if constexpr (Info::form == EnumForm::External) {
            if constexpr (shape == Shape::Unit) {
              return std::string(Record<Alt>::name);
            } else {
              auto out = nlohmann::json::object();
              out[std::string(Record<Alt>::name)] = detail::content_value(alt);
              return out;
            }
          } else if constexpr (Info::form == EnumForm::InternallyTagged) {
            auto out = nlohmann::json::object();
            if constexpr (shape == Shape::Struct) write_record_fields_value(out, alt);
            // The tag is stored after the fields, so it replaces a field of the same name.
            out[std::string(Info::tag)] = std::string(Record<Alt>::name);
            return out;
          } else {
            return detail::content_value(alt);
          }
        },
        v);
  }

  static V read(const Node& n, const Reader& r) {
    if constexpr (Info::form == EnumForm::External) {
      return read_external(n, r);
    } else if constexpr (Info::form == EnumForm::InternallyTagged) {
      return read_internal(n, r);
    } else {
      return read_untagged(n, r);
    }
  }

  static void debug(std::string& out, const V& v) {
    std::visit([&](const auto& alt) { detail::debug_alternative(out, alt); }, v);
  }

 private:
  static constexpr const auto& names() { return detail::variant_names<V>::value; }

  // Keeps variant_index's not-found value from reaching make_variant, which would build the first
  // alternative from it.
  static std::size_t index_of(const Node& at, std::string_view name, const Reader& r) {
    std::size_t i = detail::variant_index<V>(name);
    if (i == names().size()) detail::unknown_variant(r, at, name, names().data(), names().size());
    return i;
  }

  static V read_external(const Node& n, const Reader& r) {
    if (n.is(Node::Type::String)) {
      std::size_t i = index_of(n, n.string, r);
      // A bare string carries no content, so only a Unit alternative can be built from it.
      return detail::make_variant<V>(i, [&]<class Alt>() -> Alt {
        constexpr Shape shape = detail::shape_of<Alt>();
        if constexpr (shape == Shape::Newtype) {
          r.fail_at(n, "invalid type: unit variant, expected newtype variant");
        } else if constexpr (shape == Shape::Tuple) {
          r.fail_at(n, "invalid type: unit variant, expected tuple variant");
        } else if constexpr (shape == Shape::Struct) {
          r.fail_at(n, "invalid type: unit variant, expected struct variant");
        } else {
          return Alt{};
        }
      });
    }
    if (n.is(Node::Type::Object)) {
      if (n.object.size() != 1) r.invalid_value(n, "map with a single key");
      const auto& [key, content] = n.object[0];
      std::size_t i = index_of(content, key, r);
      return detail::make_variant<V>(
          i, [&]<class Alt>() -> Alt { return detail::read_content<Alt>(content, r, Info::name); });
    }
    r.invalid_type(n, "string or map");
  }

  static V read_internal(const Node& n, const Reader& r) {
    const std::string tag(Info::tag);
    // The record's fields are read through the buffered reader, while errors about the tag itself
    // go through r.
    const Reader inner = r.buffered(n);
    if (n.is(Node::Type::Object)) {
      const Node* tag_value = nullptr;
      // The tag may stand anywhere among the keys, and the loop goes on after finding it because a
      // second one is an error.
      for (const auto& [key, value] : n.object) {
        if (key == tag) {
          if (tag_value) r.fail_at_key(value, "duplicate field `" + tag + "`");
          tag_value = &value;
        }
      }
      if (!tag_value) r.fail_after(n, "missing field `" + tag + "`");
      if (!tag_value->is(Node::Type::String)) r.invalid_type(*tag_value, "variant identifier");
      std::size_t i = index_of(*tag_value, tag_value->string, r);
      return detail::make_variant<V>(i, [&]<class Alt>() -> Alt {
        if constexpr (detail::shape_of<Alt>() == Shape::Struct) {
          return read_record_object<Alt>(n, inner);
        } else {
          return Alt{};
        }
      });
    }
    if (n.is(Node::Type::Array)) {
      if (n.array.empty()) r.fail_after(n, "missing field `" + tag + "`");
      const Node& name = n.array[0];
      if (!name.is(Node::Type::String)) r.invalid_type(name, "variant identifier");
      std::size_t i = index_of(name, name.string, r);
      // In the array form the variant name comes first, as in ["Paused",7]. This node holds what
      // follows, here [7], so that the record's fields start at index 0. It takes the span of n,
      // so errors about the array as a whole can still point at the original text.
      Node rest;
      rest.type = Node::Type::Array;
      rest.start = n.start;
      rest.end = n.end;
      rest.array.assign(n.array.begin() + 1, n.array.end());
      return detail::make_variant<V>(i, [&]<class Alt>() -> Alt {
        if constexpr (detail::shape_of<Alt>() == Shape::Struct) {
          return read_record_array<Alt>(rest, inner,
                                        detail::variant_what<Alt>(Info::name, "struct variant"));
        } else {
          return Alt{};
        }
      });
    }
    r.invalid_type(n, "internally tagged enum " + std::string(Info::name));
  }

  // The first alternative that reads without error wins, so their order matters: one that accepts
  // more inputs hides a narrower one placed after it. With a number alternative before a string
  // one, "x" fails the first and is taken by the second.
  static V read_untagged(const Node& n, const Reader& r) {
    const Reader inner = r.buffered(n);
    for (std::size_t i = 0; i < names().size(); ++i) {
      // Only ReadError moves on to the next alternative; other exceptions leave the function. The
      // message of a failed try is dropped in favour of the general one below.
      try {
        return detail::make_variant<V>(
            i, [&]<class Alt>() -> Alt { return detail::read_content<Alt>(n, inner, Info::name); });
      } catch (const ReadError&) {
        // the next variant may match
      }
    }
    r.fail_after(n, "data did not match any variant of untagged enum " + std::string(Info::name));
  }
};

// VariantCodec stands apart from Codec so that a type with its own declared Codec can forward to
// it through GenericCodec without calling itself.
template <class V>
requires IsVariantEnum<V>
struct Codec<V> : VariantCodec<V> {
};

}  // namespace dravik::json
