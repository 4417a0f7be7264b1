/*
 * Supplies the out-of-line bodies of a type's codec, each forwarding to the variant codec or the
 * record codec, a choice made at compile time by whether the type has a VariantEnum form.
 */
#pragma once

// Defines a codec declared with DRAVIK_JSON_CODEC_DECLARE: include this in
// the one .cpp that instantiates the type's writers, readers and debug text.

#include <type_traits>

#include "json/enum.h"
#include "json/record.h"

namespace dravik::json::detail {

// conditional_t only names both codecs, so the one not chosen is not instantiated here and need
// not compile for T.
template <class T>
using GenericCodec = std::conditional_t<IsVariantEnum<T>, VariantCodec<T>, RecordCodec<T>>;

}  // namespace dravik::json::detail

#define DRAVIK_JSON_CODEC_DEFINE_WRITE_ONLY(T)                            \
  void dravik::json::Codec<T>::write_text(std::string& out, const T& v) { \
    ::dravik::json::detail::GenericCodec<T>::write_text(out, v);          \
  }                                                                       \
  nlohmann::json dravik::json::Codec<T>::to_value(const T& v) {           \
    return ::dravik::json::detail::GenericCodec<T>::to_value(v);          \
  }                                                                       \
  void dravik::json::Codec<T>::debug(std::string& out, const T& v) {      \
    ::dravik::json::detail::GenericCodec<T>::debug(out, v);               \
  }

// Adds read to the three writing functions; a type defined with the write-only macro gets no body
// for read here.
#define DRAVIK_JSON_CODEC_DEFINE(T)                                                                \
  DRAVIK_JSON_CODEC_DEFINE_WRITE_ONLY(T)                                                           \
  T dravik::json::Codec<T>::read(const ::dravik::json::Node& n, const ::dravik::json::Reader& r) { \
    return ::dravik::json::detail::GenericCodec<T>::read(n, r);                                    \
  }
