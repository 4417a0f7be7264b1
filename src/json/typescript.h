#pragma once

// The TypeScript types of what the codecs write, made from the same field lists and enum
// texts that drive the writers, so that the pages' types cannot drift from the back end's.
//
//   json::TypeScript ts;
//   std::string state = ts.type_of<AppStateContext>();  // "AppStateContext"
//   ts.declarations();  // "export interface AppStateContext { ... }" and all it uses
//
// Records and enums are declared once under their JSON name and referred to by it; a type
// whose codec is written by hand gets its form from a TypeScriptForm<T> specialisation.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "json/enum.h"
#include "json/record.h"

namespace dravik::json {

class TypeScript;

// static std::string type(TypeScript&): the form of a type with a hand-written codec.
template <class T>
struct TypeScriptForm;

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V>
struct is_string_map<std::map<std::string, V>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... Alts>
struct is_variant<std::variant<Alts...>> : std::true_type {};

template <class T>
inline constexpr bool no_typescript_form = false;

inline bool is_identifier(std::string_view key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '$'))
      return false;
  }
  return true;
}

inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace detail

class TypeScript {
 public:
  template <class T>
  std::string type_of();

  // The element type of an array: a union needs brackets.
  static std::string array_of(const std::string& element) {
    if (element.find(" | ") != std::string::npos) return "(" + element + ")[]";
    return element + "[]";
  }
  static std::string key(std::string_view name) {
    return detail::is_identifier(name) ? std::string(name) : detail::quoted(name);
  }
  static std::string text(std::string_view value) { return detail::quoted(value); }

  // Declares `export type <name> = <T's form>` and refers to it by name: a type with a
  // hand-written codec that the pages know by name.
  template <class T>
  std::string alias(std::string_view name, const auto& make_type) {
    return named<T>(name, [&] {
      const std::string type = make_type();
      return "export type " + std::string(name) + " =" + (type.starts_with('\n') ? "" : " ") +
             type + ";\n";
    });
  }

  // Every declaration made so far, in the order they were first needed.
  std::string declarations() const {
    std::string out;
    for (const auto& [name, body] : declared_) out += body + "\n";
    return out;
  }

 private:
  // Declares `name` once; a second type of the same name is refused, since the pages would
  // see one type under two meanings.
  template <class T>
  std::string named(std::string_view name, const auto& make_declaration) {
    std::string key(name);
    auto found = owners_.find(key);
    if (found != owners_.end()) {
      if (found->second != typeid(T).name()) {
        throw std::logic_error("two types have the JSON name " + key);
      }
      return key;
    }
    owners_[key] = typeid(T).name();
    const std::size_t at = declared_.size();
    declared_.emplace_back(key, "");
    // Recursive types refer to the name, which is taken before the body is made.
    std::string declaration = make_declaration();
    declared_[at].second = std::move(declaration);
    return key;
  }

  // The writer writes every key; an optional one the reader also takes as absent ("with",
  // "options") may be left out by a page that sends it.
  template <class M>
  static std::string mark(const auto& field) {
    return is_optional<M>::value && field.has_default() ? "?: " : ": ";
  }

  template <class T>
  std::string fields_of(const std::string& indent) {
    std::string out;
    detail::for_each_field<T>([&](const auto& f, std::size_t) {
      using M = typename std::decay_t<decltype(f)>::Member;
      out += indent + key(f.key) + mark<M>(f) + type_of<M>() + ";\n";
    });
    return out;
  }

  template <class T>
  std::string object_of() {
    if constexpr (detail::field_count<T> == 0) {
      return "Record<string, never>";
    } else {
      std::string out = "{ ";
      detail::for_each_field<T>([&](const auto& f, std::size_t i) {
        using M = typename std::decay_t<decltype(f)>::Member;
        if (i) out += " ";
        out += key(f.key) + mark<M>(f) + type_of<M>() + ";";
      });
      return out + " }";
    }
  }

  template <class Alt>
  std::string content_of() {
    constexpr Shape shape = detail::shape_of<Alt>();
    if constexpr (shape == Shape::Unit) {
      return "null";
    } else if constexpr (shape == Shape::Newtype) {
      using M = typename std::decay_t<decltype(detail::only_field<Alt>())>::Member;
      return type_of<M>();
    } else if constexpr (shape == Shape::Tuple) {
      std::string out = "[";
      detail::for_each_field<Alt>([&](const auto& f, std::size_t i) {
        using M = typename std::decay_t<decltype(f)>::Member;
        if (i) out += ", ";
        out += type_of<M>();
      });
      return out + "]";
    } else {
      return object_of<Alt>();
    }
  }

  template <class V, class Alt>
  std::string alternative() {
    using Info = VariantEnum<V>;
    constexpr Shape shape = detail::shape_of<Alt>();
    std::string name = text(Record<Alt>::name);
    if constexpr (Info::form == EnumForm::External) {
      if constexpr (shape == Shape::Unit) {
        return name;
      } else {
        return "{ " + key(Record<Alt>::name) + ": " + content_of<Alt>() + " }";
      }
    } else if constexpr (Info::form == EnumForm::InternallyTagged) {
      std::string out = "{ " + key(Info::tag) + ": " + name + ";";
      if constexpr (shape == Shape::Struct) {
        detail::for_each_field<Alt>([&](const auto& f, std::size_t) {
          using M = typename std::decay_t<decltype(f)>::Member;
          out += " " + key(f.key) + mark<M>(f) + type_of<M>() + ";";
        });
      }
      return out + " }";
    } else if constexpr (shape == Shape::Struct) {
      // An untagged variant's records go by their own names, which the pages use too.
      return named<Alt>(Record<Alt>::name, [this] {
        return "export interface " + std::string(Record<Alt>::name) + " {\n" +
               fields_of<Alt>("  ") + "}\n";
      });
    } else {
      return content_of<Alt>();
    }
  }

  template <class V, std::size_t... Is>
  std::string alternatives(std::index_sequence<Is...>) {
    std::vector<std::string> each{alternative<V, std::variant_alternative_t<Is, V>>()...};
    std::string out;
    for (const auto& one : each) out += "\n  | " + one;
    return out;
  }

  template <class V, std::size_t... Is>
  std::string union_of(std::index_sequence<Is...>) {
    std::vector<std::string> each{type_of<std::variant_alternative_t<Is, V>>()...};
    std::string out;
    for (const auto& one : each) out += (out.empty() ? "" : " | ") + one;
    return out;
  }

  std::vector<std::pair<std::string, std::string>> declared_;
  std::map<std::string, std::string> owners_;  // name → the C++ type that took it
};

template <class T>
std::string TypeScript::type_of() {
  if constexpr (requires(TypeScript & ts) { TypeScriptForm<T>::type(ts); }) {
    return TypeScriptForm<T>::type(*this);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, DateTime>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, SystemTime>) {
    return "{ secs_since_epoch: number; nanos_since_epoch: number }";
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return "unknown";
  } else if constexpr (is_optional<T>::value) {
    return type_of<typename T::value_type>() + " | null";
  } else if constexpr (detail::is_vector<T>::value) {
    return array_of(type_of<typename T::value_type>());
  } else if constexpr (detail::is_pair<T>::value) {
    return "[" + type_of<typename T::first_type>() + ", " + type_of<typename T::second_type>() +
           "]";
  } else if constexpr (detail::is_string_map<T>::value) {
    return "Record<string, " + type_of<typename T::mapped_type>() + ">";
  } else if constexpr (IsPlainEnum<T>) {
    return named<T>(Enum<T>::name, [] {
      std::string out = "export type " + std::string(Enum<T>::name) + " =";
      for (const auto& c : Enum<T>::cases) out += "\n  | " + text(c.name);
      return out + ";\n";
    });
  } else if constexpr (IsVariantEnum<T>) {
    return named<T>(VariantEnum<T>::name, [this] {
      return "export type " + std::string(VariantEnum<T>::name) + " =" +
             alternatives<T>(std::make_index_sequence<std::variant_size_v<T>>{}) + ";\n";
    });
  } else if constexpr (detail::is_variant<T>::value) {
    // A variant written as whichever alternative it holds (a hand-written codec).
    return union_of<T>(std::make_index_sequence<std::variant_size_v<T>>{});
  } else if constexpr (IsRecord<T>) {
    return named<T>(Record<T>::name, [this] {
      return "export interface " + std::string(Record<T>::name) + " {\n" + fields_of<T>("  ") +
             "}\n";
    });
  } else {
    static_assert(detail::no_typescript_form<T>, "this type has no JSON form to describe");
  }
}

}  // namespace dravik::json
