#pragma once

// The JSON form of a shared list: that of its values.

#include "json/codec.h"
#include "records/shared.h"

namespace dravik::json {

// Elements whose written text is kept with them (see Shared::written_text): those that rarely
// change once made and make up most of a saved state. Set where the element's form is declared.
template <class T>
inline constexpr bool kKeepsWrittenText = false;

// Written, read and printed as the list of its values.
template <class T>
struct Codec<SharedList<T>> {
  static void write_text(std::string& out, const SharedList<T>& v) {
    out += '[';
    const auto& items = v.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ',';
      if constexpr (kKeepsWrittenText<T>) {
        out += items[i].written_text(
            [](std::string& text, const T& value) { Codec<T>::write_text(text, value); });
      } else {
        Codec<T>::write_text(out, items[i].get());
      }
    }
    out += ']';
  }
  static nlohmann::json to_value(const SharedList<T>& v) {
    auto out = nlohmann::json::array();
    for (const auto& element : v) out.push_back(Codec<T>::to_value(element));
    return out;
  }
  static SharedList<T> read(const Node& n, const Reader& r) {
    return SharedList<T>(Codec<std::vector<T>>::read(n, r));
  }
  static void debug(std::string& out, const SharedList<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      Codec<T>::debug(out, v[i]);
    }
    out += ']';
  }
};

}  // namespace dravik::json
