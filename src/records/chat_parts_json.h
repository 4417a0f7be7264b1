#pragma once

// The JSON forms of the records in records/chat_parts.h.

#include "json/api.h"
#include "records/chat_parts.h"

namespace dravik::json {

template <>
struct Record<llm::ChatCompletionChunkToolCallFunction> {
  using T = llm::ChatCompletionChunkToolCallFunction;
  static constexpr std::string_view name = "ChatCompletionChunkToolCallFunction";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("arguments", &T::arguments));
};

template <>
struct Record<llm::ChatCompletionChunkToolCall> {
  using T = llm::ChatCompletionChunkToolCall;
  static constexpr std::string_view name = "ChatCompletionChunkToolCall";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("index", &T::index), field("type", &T::type),
                      field("function", &T::function));
};

template <>
struct Record<llm::ChatCompletionMessageContentImageUrl> {
  using T = llm::ChatCompletionMessageContentImageUrl;
  static constexpr std::string_view name = "ChatCompletionMessageContentImageUrl";
  static constexpr auto fields = std::make_tuple(field("url", &T::url));
};

// The names are the debug names; the JSON tags are the codec's below.
template <>
struct Record<llm::ChatCompletionMessageContentText> {
  using T = llm::ChatCompletionMessageContentText;
  static constexpr std::string_view name = "Text";
  static constexpr auto fields = std::make_tuple(field("text", &T::text));
};

template <>
struct Record<llm::ChatCompletionMessageContentImage> {
  using T = llm::ChatCompletionMessageContentImage;
  static constexpr std::string_view name = "Image";
  static constexpr auto fields = std::make_tuple(field("image_url", &T::image_url));
};

// Internally tagged on "type" with the tags "text" and "image_url", which
// differ from the variant names; the variant indexes 0 and 1 are read too.
template <>
struct Codec<llm::ChatCompletionMessageContent> {
  using V = llm::ChatCompletionMessageContent;
  using TextPart = llm::ChatCompletionMessageContentText;
  using ImagePart = llm::ChatCompletionMessageContentImage;

  static constexpr std::string_view kTag = "type";
  static constexpr std::string_view kTags[] = {"text", "image_url"};

  static void write_text(std::string& out, const V& v) {
    out += "{\"type\":";
    append_string(out, kTags[v.index()]);
    std::visit(
        [&](const auto& part) {
          bool first = false;
          write_record_fields_text(out, part, first);
        },
        v);
    out += '}';
  }

  static nlohmann::json to_value(const V& v) {
    auto out = nlohmann::json::object();
    std::visit([&](const auto& part) { write_record_fields_value(out, part); }, v);
    out[std::string(kTag)] = std::string(kTags[v.index()]);
    return out;
  }

  static V read(const Node& n, const Reader& r) {
    const Reader inner = r.buffered(n);
    if (n.is(Node::Type::Object)) {
      const Node* tag = nullptr;
      for (const auto& [key, value] : n.object) {
        if (key != kTag) continue;
        if (tag) r.fail_at_key(value, "duplicate field `type`");
        tag = &value;
      }
      if (!tag) r.fail_after(n, "missing field `type`");
      return read_part(variant_index(*tag, r), n, inner);
    }
    if (n.is(Node::Type::Array)) {
      if (n.array.empty()) r.fail_after(n, "missing field `type`");
      const std::size_t index = variant_index(n.array[0], r);
      Node rest;
      rest.type = Node::Type::Array;
      rest.start = n.start;
      rest.end = n.end;
      rest.array.assign(n.array.begin() + 1, n.array.end());
      return read_part(index, rest, inner);
    }
    r.invalid_type(n, "internally tagged enum ChatCompletionMessageContent");
  }

  static void debug(std::string& out, const V& v) {
    std::visit([&](const auto& part) { Codec<std::decay_t<decltype(part)>>::debug(out, part); }, v);
  }

 private:
  static std::size_t variant_index(const Node& tag, const Reader& r) {
    if (tag.is(Node::Type::String)) {
      for (std::size_t i = 0; i < std::size(kTags); ++i) {
        if (tag.string == kTags[i]) return i;
      }
      r.unknown_variant(tag, tag.string, expected_names(kTags, std::size(kTags)));
    }
    if (tag.is(Node::Type::Unsigned)) {
      if (tag.unsigned_value < std::size(kTags))
        return static_cast<std::size_t>(tag.unsigned_value);
      r.invalid_value(tag, "variant index 0 <= i < 2");
    }
    r.invalid_type(tag, "variant identifier");
  }

  template <class Part>
  static V read_fields(const Node& fields, const Reader& inner) {
    if (fields.is(Node::Type::Object)) return read_record_object<Part>(fields, inner);
    return read_record_array<Part>(
        fields, inner,
        "struct variant ChatCompletionMessageContent::" + std::string(Record<Part>::name));
  }

  static V read_part(std::size_t index, const Node& fields, const Reader& inner) {
    if (index == 0) return read_fields<TextPart>(fields, inner);
    return read_fields<ImagePart>(fields, inner);
  }
};

}  // namespace dravik::json
