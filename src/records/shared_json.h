#pragma once

// The JSON form of a shared list: that of its values. A long list (the history) hands its text
// to a TextDrain between its elements.

#include <string>

#include "json/codec.h"
#include "json/text_writer.h"
#include "records/shared.h"

namespace dravik::json {

// Written, read and printed as the list of its values.
template <class T>
struct Codec<SharedList<T>> {
  static void write_text(std::string& out, const SharedList<T>& v) {
    out += '[';
    const auto& items = v.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) {
        if (!TextDrain::between_elements(out)) return;
        out += ',';
      }
      Codec<T>::write_text(out, items[i].get());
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
