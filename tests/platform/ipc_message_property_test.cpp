// Properties of reading the calls that pages post, over many generated messages with a fixed
// seed: a well-formed call reads back as it was written, and a damaged one is refused with a
// text or read, never more.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.h"
#include "platform/ipc/ipc_message.h"

namespace dravik::platform {
namespace {

// First line of each generated call and the key the reader is given, so a refusal in the first
// test cannot come from a key mismatch.
constexpr const char* kFrameKey = "0123456789abcdef0123456789abcdef";
constexpr int kRounds = 3000;

// All draws share one random engine, so a message depends on the seed and on each draw before it.
// Adding or reordering a draw changes all later messages of that test.
class CallGenerator {
 public:
  explicit CallGenerator(std::uint32_t seed) : random_(seed) {}

  // Gives 0 to n - 1. `n` must not be zero, as the remainder would be undefined; callers whose
  // bound can be zero add one to it.
  unsigned below(unsigned n) { return random_() % n; }

  // Letters, the separators of command names, quotes, backslashes, line breaks, non-ASCII.
  std::string text(unsigned longest) {
    static const std::string alphabet = "abcXYZ019:|_-. \"\\\n\t/{}[],";
    std::string out;
    // The length is 0 to `longest` characters, not bytes: é takes two bytes, so `text(40)` can
    // reach 80.
    for (unsigned n = below(longest + 1); n > 0; --n) {
      if (below(12) == 0) {
        out += "\xc3\xa9";  // é
      } else {
        out += alphabet[below(static_cast<unsigned>(alphabet.size()))];
      }
    }
    return out;
  }

  nlohmann::json value(int depth) {
    // From depth 4 on, only the five scalar cases can be drawn, which ends the recursion.
    switch (below(depth > 3 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 0;
      case 2:
        // The cast comes before the subtraction, so 0 becomes -1000 instead of wrapping as an
        // unsigned number would.
        return static_cast<std::int64_t>(below(2000)) - 1000;
      case 3:
        // Eighths are exact in binary (999 / 8 is 124.875), so a value written and read back can
        // be compared for equality.
        return static_cast<double>(below(1000)) / 8;
      case 4:
        return text(8);
      case 5: {
        auto list = nlohmann::json::array();
        for (unsigned n = below(4); n > 0; --n) list.push_back(value(depth + 1));
        return list;
      }
      default: {
        auto object = nlohmann::json::object();
        // A key drawn twice overwrites its first value, so the object may end up with fewer
        // members than rounds.
        for (unsigned n = below(4); n > 0; --n) object[text(6)] = value(depth + 1);
        return object;
      }
    }
  }

 private:
  std::mt19937 random_;
};

// The parts are separated by line breaks. `dump()` escapes a line break inside the command or the
// arguments, so random text cannot add a line to the head.
std::string posted_call(const std::string& token, std::uint64_t resolve, std::uint64_t reject,
                        const std::string& command, const nlohmann::json& args) {
  return std::string(kFrameKey) + "\n" + token + "\n" + std::to_string(resolve) + "\n" +
         std::to_string(reject) + "\njson\n" + nlohmann::json(command).dump() + "\n" + args.dump();
}

// Runs the three stages in order and passes on the error of the first that refuses. Admission gets
// the length in UTF-16 units, where é counts as one although it is two bytes.
Result<PageMessage> read_posted_call(std::string_view text) {
  Result<PostedCall> head = read_call_head(text, kFrameKey);
  if (!head) return make_error(head.error());
  Result<std::string> command = admit_call(*head, count_utf16_units(text));
  if (!command) return make_error(command.error());
  return read_call(*head, std::move(command).value());
}

TEST(PageMessageProperty, AWellFormedCallReadsBackAsItWasWritten) {
  CallGenerator generate(41);
  for (int round = 0; round < kRounds; ++round) {
    std::string command = generate.text(40);
    // The generator may draw an empty text; this test sends a name of at least one character.
    if (command.empty()) command = "c";
    const auto args = generate.value(0);
    const std::uint64_t resolve = generate.below(1u << 30);
    const std::uint64_t reject = generate.below(1u << 30);
    const std::string text =
        posted_call("p" + std::to_string(round), resolve, reject, command, args);
    Result<PageMessage> message = read_posted_call(text);
    ASSERT_TRUE(message.ok()) << message.error() << "\n" << text;
    EXPECT_EQ(message->command, command);
    EXPECT_EQ(message->page_token, "p" + std::to_string(round));
    EXPECT_EQ(message->resolve_id, resolve);
    EXPECT_EQ(message->reject_id, reject);
    // The kind line says `json`, so the payload must hold that alternative. The null check comes
    // before the dereference below.
    const auto* payload = std::get_if<nlohmann::json>(&message->payload);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(*payload, args) << text;
  }
}

// Cut short, bytes changed, lines added: each is read or refused with a text, and a message
// whose key changed is refused.
TEST(PageMessageProperty, ADamagedCallIsReadOrRefusedNeverMore) {
  CallGenerator generate(7);
  for (int round = 0; round < kRounds; ++round) {
    std::string text = posted_call("p", 1, 2, generate.text(20), generate.value(0));
    switch (generate.below(3)) {
      case 0:
        // The added one lets the cut keep the whole text, and a draw of 0 leaves nothing.
        text.resize(generate.below(static_cast<unsigned>(text.size()) + 1));
        break;
      case 1:
        // Changes one to four bytes. A position may be hit twice or get the byte it already had,
        // so the text can come out unchanged.
        for (unsigned n = generate.below(4) + 1; n > 0; --n) {
          text[generate.below(static_cast<unsigned>(text.size()))] =
              static_cast<char>(generate.below(256));
        }
        break;
      default:
        text.insert(generate.below(static_cast<unsigned>(text.size()) + 1), "\n");
        break;
    }
    Result<PageMessage> message = read_posted_call(text);
    // A call that still reads is no failure: a changed letter inside a string leaves a well-formed
    // message.
    if (!message.ok()) {
      EXPECT_FALSE(message.error().empty()) << text;
    }
    // `compare` looks at no more characters than the text has, so a text cut inside the key also
    // differs and must be refused.
    if (text.compare(0, std::string_view(kFrameKey).size(), kFrameKey) != 0) {
      EXPECT_FALSE(message.ok()) << text;
    }
  }
}

}  // namespace
}  // namespace dravik::platform
