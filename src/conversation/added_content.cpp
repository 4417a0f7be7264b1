/*
 * Turns text, an image URL or a framed binary file into a "user" message at the end of the open
 * conversation, and also edits the dictionary and swaps in a conversation from history. Text,
 * images and files meet in append_user_message, which changes the conversation and posts it to
 * history in the same update. A file first passes through decode_binary_file_message, the size
 * limit and file_data_url. The decoded file is a view into the caller's message, so that message
 * must stay alive until the data URL is built.
 */
#include "conversation/added_content.h"

#include <sodium.h>

#include <fmt/format.h>

#include "conversation/log.h"
#include "json/node.h"
#include "records/app_error.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

// The first fault of a UTF-8 text, in the words of the standard decoder: "invalid utf-8
// sequence of N bytes from index I", or "incomplete utf-8 byte sequence from index I" when the
// text ends inside a sequence.
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> text) {
  // At the top of the loop i stands on the first byte of a sequence, so a fault is reported by
  // where its sequence starts, not by the byte that broke it.
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t b = text[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and bytes from 0xF5 up would pass
    // U+10FFFF; they fall to the last branch, as does a stray continuation byte.
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
      // would be a surrogate.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      // The same for four bytes: below 0x90 after 0xF0 is overlong, above 0x8F after 0xF4 lies
      // past U+10FFFF.
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= size) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const std::uint8_t c = text[i + k];
      const bool fits = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      // k counts the bytes that did fit: E2 82 41 starting at index 5 gives "invalid utf-8
      // sequence of 2 bytes from index 5", while E2 82 at the end of the text is reported as
      // incomplete.
      if (!fits) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

// Gives 0 when the header is no object, the key is absent or its value is not a non-negative
// integer. With a repeated key the last one counts.
std::uint64_t expected_size(const json::Node& header) {
  if (!header.is(json::Node::Type::Object)) return 0;
  std::uint64_t size = 0;
  for (const auto& [key, value] : header.object) {
    if (key != "file_size") continue;
    if (value.is(json::Node::Type::Unsigned)) {
      size = value.unsigned_value;
    } else if (value.is(json::Node::Type::Signed) && value.signed_value >= 0) {
      size = static_cast<std::uint64_t>(value.signed_value);
    } else {
      size = 0;
    }
  }
  return size;
}

// As in expected_size, the last of several keys counts, and a value that is not a string brings
// back the default type.
std::string file_type(const json::Node& header) {
  std::string type = "application/octet-stream";
  if (!header.is(json::Node::Type::Object)) return type;
  for (const auto& [key, value] : header.object) {
    if (key != "file_type") continue;
    type = value.is(json::Node::Type::String) ? value.string : "application/octet-stream";
  }
  return type;
}

ConversationTextMessage user_message(llm::ChatCompletionMessageContent part) {
  ConversationTextMessage message;
  message.role = "user";
  message.content.push_back(std::move(part));
  message.created_at = utc_now();
  return message;
}

// Appends the message and hands the whole conversation to history, in one update.
void append_user_message(ConversationTextMessage message) {
  update_state([&](AppStateContext& live) {
    live.conversation_context.conversation.push_back(std::move(message));
    // Read after the push, so the copy sent to history already holds the new message.
    const SharedList<ConversationMessage>& conversation = live.conversation_context.conversation;
    (void)send_event(events::ActionUpdateOrCreateHistory{
        live.active_persona,
        std::vector<ConversationMessage>(conversation.begin(), conversation.end())});
  });
}

std::string mebibytes(std::size_t bytes) {
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

Result<BinaryFile> decode_binary_file_message(std::span<const std::uint8_t> message) {
  if (message.size() < 4) return make_error("Invalid binary data: too short");
  // Each byte is widened to 64 bits before its shift, so neither a large top byte nor the sum 4 +
  // header_size can overflow. Bytes 00 00 00 2A give a header of 42 bytes, and the file starts at
  // offset 46.
  const std::uint64_t header_size = (std::uint64_t{message[0]} << 24) |
                                    (std::uint64_t{message[1]} << 16) |
                                    (std::uint64_t{message[2]} << 8) | std::uint64_t{message[3]};
  if (message.size() < 4 + header_size) {
    return make_error("Invalid binary data: metadata size mismatch");
  }
  const std::span<const std::uint8_t> header_bytes = message.subspan(4, header_size);
  if (std::optional<std::string> fault = utf8_fault(header_bytes)) {
    return make_error("Failed to parse metadata as UTF-8: " + *fault);
  }
  const std::string_view header_text(reinterpret_cast<const char*>(header_bytes.data()),
                                     header_bytes.size());
  Result<json::Node> header = json::parse_text(header_text);
  if (!header) return make_error("Failed to parse metadata JSON: " + header.error());

  BinaryFile file;
  file.file_type = file_type(*header);
  // The header length alone decides where the file begins, and the rest of the message is the
  // file. The declared file_size is merely compared: a difference is logged and the bytes are
  // still returned.
  file.bytes = message.subspan(4 + header_size);
  const std::uint64_t expected = expected_size(*header);
  if (expected != file.bytes.size()) {
    conversation_log().warn("File size mismatch: expected {}, got {}", expected, file.bytes.size());
  }
  return file;
}

std::string file_data_url(const BinaryFile& file) {
  // The length from libsodium includes the terminating zero: three bytes need 5 characters here,
  // and 4 remain after the resize below.
  std::string encoded(sodium_base64_encoded_len(file.bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), file.bytes.data(), file.bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating zero
  return fmt::format("data:{};base64,{}", file.file_type, encoded);
}

void add_text(std::string text) {
  append_user_message(user_message(llm::ChatCompletionMessageContentText{std::move(text)}));
}

void add_image(std::string url) {
  append_user_message(user_message(llm::ChatCompletionMessageContentImage{{std::move(url)}}));
}

void add_file(std::span<const std::uint8_t> message) {
  Result<BinaryFile> file = decode_binary_file_message(message);
  if (!file) {
    const std::string line = "Failed to decode binary file: " + file.error();
    conversation_log().error("{}", line);
    say(line);
    return;
  }
  // The limit is held against the bytes received, not the declared size; a file of exactly
  // 26214400 bytes still passes.
  if (file->bytes.size() > kMaxAddedFileBytes) {
    conversation_log().warn("Refused a file of {} bytes ({}), above the limit", file->bytes.size(),
                            file->file_type);
    update_state([&](AppStateContext& live) {
      live.errors.push_back(new_app_error(fmt::format(
          "This file is too large to add to the conversation ({}). Files can be at most {}.",
          mebibytes(file->bytes.size()), mebibytes(kMaxAddedFileBytes))));
    });
    return;
  }
  // A file of any type travels as an image part; its MIME type survives in the data URL.
  append_user_message(user_message(llm::ChatCompletionMessageContentImage{{file_data_url(*file)}}));
}

// Duplicates are not looked for: a word added twice is listed twice.
void add_dictionary_item(std::string word) {
  update_state([&](AppStateContext& live) {
    live.conversation_context.dictionary.push_back(std::move(word));
  });
}

void delete_dictionary_item(const std::string& word) {
  const bool removed = update_state([&](AppStateContext& live) {
    std::vector<std::string>& dictionary = live.conversation_context.dictionary;
    // Exact comparison, first match: a word listed twice needs two deletions.
    auto found = std::find(dictionary.begin(), dictionary.end(), word);
    if (found == dictionary.end()) return false;
    dictionary.erase(found);
    return true;
  });
  if (!removed) conversation_log().info("Dictionary has no word {:?} to delete", word);
}

void load_history_conversation(SharedList<ConversationMessage> conversation) {
  // Both fields change in one update, so the loaded messages are not seen together with the old
  // history id.
  update_state([&](AppStateContext& live) {
    live.conversation_context.conversation = std::move(conversation);
    live.history_context.current_history_id.reset();
  });
}

}  // namespace dravik::conversation
