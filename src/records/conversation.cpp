/*
 * Reading, writing and debug printing of conversation messages go through the codec of the kind
 * held. Output visits the variant and hands over to that kind's codec, while input tries the kinds
 * one after another until one reads without error.
 */
#include "records/conversation_json.h"

#include "json/codec_instance.h"

// ConversationMessage has no line here because its codec functions are written by hand below.
DRAVIK_JSON_CODEC_DEFINE(dravik::ToolCallResult)
DRAVIK_JSON_CODEC_DEFINE(dravik::ConversationContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::ConversationContextDump)

namespace dravik::json {
namespace {

template <class Kind>
std::optional<ConversationMessage> try_read_message(const Node& n, const Reader& inner) {
  // Only ReadError counts as a mismatch; another exception type, such as a failed allocation,
  // passes through to the caller.
  try {
    return ConversationMessage{Codec<Kind>::read(n, inner)};
  } catch (const ReadError&) {
    return std::nullopt;  // the next kind may fit
  }
}

}  // namespace

void Codec<ConversationMessage>::write_text(std::string& out, const ConversationMessage& v) {
  std::visit([&](const auto& m) { Codec<std::decay_t<decltype(m)>>::write_text(out, m); }, v);
}

nlohmann::json Codec<ConversationMessage>::to_value(const ConversationMessage& v) {
  return std::visit([](const auto& m) { return Codec<std::decay_t<decltype(m)>>::to_value(m); }, v);
}

// The kinds' own messages are dropped.
ConversationMessage Codec<ConversationMessage>::read(const Node& n, const Reader& r) {
  const Reader inner = r.buffered(n);
  // The first successful read wins and later kinds are not tried, so the order decides when data
  // fits more than one. Keep it equal to the variant's order in conversation.h.
  if (auto m = try_read_message<ConversationToolCallMessage>(n, inner)) return std::move(*m);
  if (auto m = try_read_message<ConversationToolCallResultMessage>(n, inner)) return std::move(*m);
  if (auto m = try_read_message<ConversationTextMessage>(n, inner)) return std::move(*m);
  r.fail_after(n, "data did not match any variant of untagged enum ConversationMessage");
}

// The record's debug text wrapped in its kind's name: Kind(Kind { ... }).
void Codec<ConversationMessage>::debug(std::string& out, const ConversationMessage& v) {
  std::visit(
      [&](const auto& m) {
        using Kind = std::decay_t<decltype(m)>;
        out += Record<Kind>::name;
        out += '(';
        Codec<Kind>::debug(out, m);
        out += ')';
      },
      v);
}

}  // namespace dravik::json
