#pragma once

// Content the user adds to the open conversation besides dictation: text, images and files
// (through the binary file message), the dictionary, and a conversation loaded from history.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/conversation.h"

namespace dravik::conversation {

// Files above this size are refused with an error the user sees: the data URL would fill the
// state, the history and every save.
inline constexpr std::size_t kMaxAddedFileBytes = 25 * 1024 * 1024;

struct BinaryFile {
  std::string file_type;                // MIME type; "application/octet-stream" when not given
  std::span<const std::uint8_t> bytes;  // a view into the message
};

// The binary file message: a 4-byte big-endian header length, a UTF-8 JSON header with
// "file_size" and "file_type", then the file's bytes.
Result<BinaryFile> decode_binary_file_message(std::span<const std::uint8_t> message);

// "data:{type};base64,{bytes}".
std::string file_data_url(const BinaryFile& file);

// Each appends one "user" message and posts ActionUpdateOrCreateHistory, in one state update.
void add_text(std::string text);
void add_image(std::string url);
// A message that cannot be decoded is logged and changes nothing; a file above the limit
// becomes an error the user sees.
void add_file(std::span<const std::uint8_t> message);

void add_dictionary_item(std::string word);
void delete_dictionary_item(const std::string& word);

// The open conversation becomes a copy of the history entry's; the next exchange becomes a
// new entry.
void load_history_conversation(SharedList<ConversationMessage> conversation);

}  // namespace dravik::conversation
