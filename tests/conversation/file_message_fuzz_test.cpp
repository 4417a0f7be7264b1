// The binary file message decoder against hostile input: the corpus in file_message_corpus/
// is replayed, then mutated at random (DRAVIK_FUZZ_SECONDS makes a long run of it).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "conversation/added_content.h"

namespace dravik::conversation {
namespace {

// The order of a directory listing is unspecified, so an index may mean another message on another
// machine. An empty file becomes an empty message.
std::vector<std::vector<std::uint8_t>> corpus() {
  std::vector<std::vector<std::uint8_t>> messages;
  for (const auto& entry : std::filesystem::directory_iterator(DRAVIK_FILE_MESSAGE_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return messages;
}

// Without the variable the iteration count decides, with it only the clock. atoi turns text that
// is no number into 0, which ends the loop before its first round.
bool keep_going(std::chrono::steady_clock::time_point start, int iteration) {
  static const char* seconds = std::getenv("DRAVIK_FUZZ_SECONDS");
  if (!seconds) return iteration < 20'000;
  return std::chrono::steady_clock::now() - start < std::chrono::seconds(std::atoi(seconds));
}

// Every input is answered: an error with one of the four texts, or a file that lies inside
// the message and ends with it.
void check(const std::vector<std::uint8_t>& message) {
  auto decoded = decode_binary_file_message(message);
  if (!decoded) {
    const std::string& error = decoded.error();
    const bool known = error == "Invalid binary data: too short" ||
                       error == "Invalid binary data: metadata size mismatch" ||
                       error.starts_with("Failed to parse metadata as UTF-8: ") ||
                       error.starts_with("Failed to parse metadata JSON: ");
    EXPECT_TRUE(known) << error;
    return;
  }
  ASSERT_GE(message.size(), 4u);
  const std::uint8_t* end = message.data() + message.size();
  // Compares addresses, not contents: the bytes must be a view into the message, and even an empty
  // file has to point at the message's end.
  EXPECT_EQ(decoded->bytes.data() + decoded->bytes.size(), end);
  EXPECT_GE(decoded->bytes.data(), message.data() + 4);
  const std::string url = file_data_url(*decoded);
  EXPECT_TRUE(url.starts_with("data:" + decoded->file_type + ";base64,"));
  // 13 is the length of "data:" (5) plus ";base64," (8). For type "text/plain" and a file of 4
  // bytes the URL has 31 characters, and 31 - 10 - 13 leaves 8, two full base64 groups.
  EXPECT_EQ((url.size() - decoded->file_type.size() - 13) % 4, 0u) << "padded base64";
}

TEST(FileMessageFuzz, TheCorpusIsAnswered) {
  const auto messages = corpus();
  // Without this, a nearly empty corpus folder would pass with next to nothing checked.
  ASSERT_GE(messages.size(), 20u) << DRAVIK_FILE_MESSAGE_CORPUS;
  for (const auto& message : messages) check(message);
}

TEST(FileMessageFuzz, MutatedMessagesAreAnswered) {
  const auto messages = corpus();
  ASSERT_FALSE(messages.empty());
  // The fixed seed repeats the same edits on every run, as long as the corpus is listed in the
  // same order.
  std::mt19937 random(14);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; keep_going(start, i); ++i) {
    std::vector<std::uint8_t> message = messages[random() % messages.size()];
    for (unsigned edits = 1 + random() % 4; edits > 0; --edits) {
      // Ranges from 0 to the size inclusive. The last value is a place to append for the insert;
      // the overwrite and the erase skip it.
      const std::size_t at = message.empty() ? 0 : random() % (message.size() + 1);
      switch (random() % 4) {
        case 0:
          if (at < message.size()) message[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          message.insert(message.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<std::uint8_t>(random()));
          break;
        case 2:
          if (at < message.size()) message.erase(message.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          // Keep the length field consistent with the rest now and then, so the header parser
          // sees the mutated text.
          if (message.size() >= 4) {
            // Picks a header length that still fits after the four length bytes: for a message of
            // 10 bytes 0 to 6, where 6 leaves an empty file. A later edit in the same round can
            // make it wrong again.
            const std::size_t header = random() % (message.size() - 3);
            message[0] = static_cast<std::uint8_t>(header >> 24);
            message[1] = static_cast<std::uint8_t>(header >> 16);
            message[2] = static_cast<std::uint8_t>(header >> 8);
            message[3] = static_cast<std::uint8_t>(header);
          }
      }
    }
    check(message);
    // check() returns nothing, so its failures are seen through the test's own result. Stopping at
    // the first one makes the reported iteration the one that failed.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "at iteration " << i;
      return;
    }
  }
}

// Whatever type and bytes are written, they are read back unchanged.
TEST(FileMessageFuzz, WrittenMessagesReadBack) {
  std::mt19937 random(41);
  for (int i = 0; i < 2'000; ++i) {
    std::string type;
    // Up to 11 characters from the printable ASCII range, 32 to 126. With no control characters
    // among them, the quote and the backslash are all that JSON needs escaped.
    for (unsigned n = random() % 12; n > 0; --n) type += static_cast<char>(' ' + random() % 95);
    std::string escaped;
    for (char c : type) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    std::vector<std::uint8_t> file(random() % 40);
    for (auto& b : file) b = static_cast<std::uint8_t>(random());
    const std::string header =
        "{\"file_type\":\"" + escaped + "\",\"file_size\":" + std::to_string(file.size()) + "}";
    // Two zero bytes suffice for the upper half of the length: with 11 escaped characters and a
    // two-digit size the header has at most 53 bytes.
    std::vector<std::uint8_t> message = {0, 0, static_cast<std::uint8_t>(header.size() >> 8),
                                         static_cast<std::uint8_t>(header.size())};
    message.insert(message.end(), header.begin(), header.end());
    message.insert(message.end(), file.begin(), file.end());
    auto decoded = decode_binary_file_message(message);
    // Ends the test on an error, so the lines below read a decoded file.
    ASSERT_TRUE(decoded) << decoded.error() << " for " << header;
    EXPECT_EQ(decoded->file_type, type);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->bytes.begin(), decoded->bytes.end()), file);
  }
}

}  // namespace
}  // namespace dravik::conversation
