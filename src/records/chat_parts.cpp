/*
 * Reads and writes message content parts as JSON tagged by "type", with a codec written by hand
 * because the tags differ from the record names. Reading turns the tag into a variant index, which
 * picks the record type for the remaining fields. Writing goes the other way, from the variant's
 * index to the tag.
 */
#include "records/chat_parts_json.h"

#include "json/codec_instance.h"

DRAVIK_JSON_CODEC_DEFINE(dravik::llm::ChatCompletionChunkToolCall)

namespace dravik::json {
namespace {

using Content = llm::ChatCompletionMessageContent;
using TextPart = llm::ChatCompletionMessageContentText;
using ImagePart = llm::ChatCompletionMessageContentImage;

constexpr std::string_view kTag = "type";
// The order must match the variant's alternatives: 0 is text, 1 is image. A third alternative also
// needs a branch in read_part and a new bound in the index message.
constexpr std::string_view kTags[] = {"text", "image_url"};

// The tag's value: a tag name or a variant index.
std::size_t content_index(const Node& tag, const Reader& r) {
  if (tag.is(Node::Type::String)) {
    for (std::size_t i = 0; i < std::size(kTags); ++i) {
      if (tag.string == kTags[i]) return i;
    }
    // The code counts on the reader's error calls not returning, so no return follows them.
    r.unknown_variant(tag, tag.string, expected_names(kTags, std::size(kTags)));
  }
  if (tag.is(Node::Type::Unsigned)) {
    // An index works in place of a name: 1 means "image_url", and 2 is refused.
    if (tag.unsigned_value < std::size(kTags)) return static_cast<std::size_t>(tag.unsigned_value);
    r.invalid_value(tag, "variant index 0 <= i < 2");
  }
  r.invalid_type(tag, "variant identifier");
}

template <class Part>
Content read_fields(const Node& fields, const Reader& inner) {
  // read() passes on only objects and arrays, so anything else here is the array form, with fields
  // by position.
  if (fields.is(Node::Type::Object)) return read_record_object<Part>(fields, inner);
  return read_record_array<Part>(
      fields, inner,
      "struct variant ChatCompletionMessageContent::" + std::string(Record<Part>::name));
}

Content read_part(std::size_t index, const Node& fields, const Reader& inner) {
  if (index == 0) return read_fields<TextPart>(fields, inner);
  return read_fields<ImagePart>(fields, inner);
}

}  // namespace

void Codec<Content>::write_text(std::string& out, const Content& v) {
  out += "{\"type\":";
  append_string(out, kTags[v.index()]);
  std::visit(
      [&](const auto& part) {
        // The tag is already written, so the first field needs a comma before it, as in
        // {"type":"text","text":"hi"}.
        bool first = false;
        write_record_fields_text(out, part, first);
      },
      v);
  out += '}';
}

nlohmann::json Codec<Content>::to_value(const Content& v) {
  auto out = nlohmann::json::object();
  std::visit([&](const auto& part) { write_record_fields_value(out, part); }, v);
  out[std::string(kTag)] = std::string(kTags[v.index()]);
  return out;
}

Content Codec<Content>::read(const Node& n, const Reader& r) {
  const Reader inner = r.buffered(n);
  if (n.is(Node::Type::Object)) {
    const Node* tag = nullptr;
    // The tag may stand anywhere in the object, and the loop runs to the end so that a second one
    // is found and refused.
    for (const auto& [key, value] : n.object) {
      if (key != kTag) continue;
      if (tag) r.fail_at_key(value, "duplicate field `type`");
      tag = &value;
    }
    if (!tag) r.fail_after(n, "missing field `type`");
    return read_part(content_index(*tag, r), n, inner);
  }
  if (n.is(Node::Type::Array)) {
    if (n.array.empty()) r.fail_after(n, "missing field `type`");
    // In the array form the tag comes first: ["text","hi"] gives index 0 and leaves ["hi"] as the
    // fields.
    const std::size_t index = content_index(n.array[0], r);
    Node rest;
    rest.type = Node::Type::Array;
    // The shortened copy keeps the whole array's start and end, so its position still refers to
    // the source text.
    rest.start = n.start;
    rest.end = n.end;
    rest.array.assign(n.array.begin() + 1, n.array.end());
    return read_part(index, rest, inner);
  }
  r.invalid_type(n, "internally tagged enum ChatCompletionMessageContent");
}

void Codec<Content>::debug(std::string& out, const Content& v) {
  std::visit([&](const auto& part) { Codec<std::decay_t<decltype(part)>>::debug(out, part); }, v);
}

}  // namespace dravik::json
