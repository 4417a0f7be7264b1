#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace dravik::json {

// A JSON string: quotes, the short escapes, \u00xx for other control
// characters, everything else (including "/" and non-ASCII) as UTF-8 bytes.
// Invalid UTF-8 is written as U+FFFD so that the output is always valid JSON.
void append_string(std::string& out, std::string_view text);

// A JSON value as compact text, objects in the value's byte-wise key order,
// floats in the shortest round-trip layout and non-finite floats as null.
void append_value(std::string& out, const nlohmann::json& value);
std::string value_to_text(const nlohmann::json& value);

// A text in its debug form: double quotes, backslash escapes.
void append_debug_string(std::string& out, std::string_view text);

// A URL in its debug form with its user name and password, if any, replaced
// by "***" ("https://***@host/path"): users put secrets into addresses.
void append_debug_url(std::string& out, std::string_view url);

// While it lives, the lists written into `out` on this thread hand what `out` holds to `take`
// between two elements once it holds `block` bytes, and `out` starts again empty: a large text
// reaches its file as it is made instead of being held whole. Once `take` answers false the
// lists write no more elements and the text stays unfinished.
class TextDrain {
 public:
  using Take = std::function<bool(std::string_view)>;
  TextDrain(std::string& out, std::size_t block, Take take);
  ~TextDrain();
  TextDrain(const TextDrain&) = delete;
  TextDrain& operator=(const TextDrain&) = delete;

  bool stopped() const { return stopped_; }

  // For a list writer between two elements: drains `out` when it is due; false once stopped.
  static bool between_elements(std::string& out);

 private:
  static TextDrain*& current();

  const std::string& out_;
  const std::size_t block_;
  const Take take_;
  TextDrain* const outer_;
  bool stopped_ = false;
};

}  // namespace dravik::json
