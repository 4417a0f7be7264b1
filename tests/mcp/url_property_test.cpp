// Properties of the server addresses' clean-up and resolution, over many generated addresses
// with fixed seeds: what is taken is taken again unchanged, what is resolved is a clean address
// of the base's kind, and any text at all is taken or refused with a text, never more.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mcp/url.h"

namespace dravik::mcp {
namespace {

constexpr int kRounds = 3000;

class AddressGenerator {
 public:
  explicit AddressGenerator(std::uint32_t seed) : random_(seed) {}

  unsigned below(unsigned n) { return random_() % n; }

  template <std::size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[below(N)];
  }

  // What servers and people write in paths, queries and fragments: the characters the clean-up
  // encodes or changes (spaces, quotes, backslashes, bars, brackets, lone '%', tabs, non-ASCII),
  // encoded ones and plain ones.
  std::string piece(unsigned longest) {
    static const char* const parts[] = {"a",    "Z",  "0",    "-",    ".",        "_",
                                        "~",    "/",  "//",   "?",    "#",        "&",
                                        "=",    "+",  ";",    ":",    "@",        "!",
                                        "'",    "\"", " ",    "\\",   "|",        "[",
                                        "]",    "{",  "}",    "<",    ">",        "^",
                                        "`",    "%",  "%2",   "%41",  "%zz",      "\t",
                                        "\n",   "\r", "\x01", "\x7f", "\xc3\xa9", "\xe2\x82\xac",
                                        "\xff", "..", "."};
    std::string out;
    for (unsigned n = below(longest + 1); n > 0; --n) out += pick(parts);
    return out;
  }

  std::string address() {
    static const char* const schemes[] = {"http", "https", "HTTP", "hTtPs"};
    static const char* const hosts[] = {"localhost", "127.0.0.1", "example.com", "[::1]",
                                        "a-b.c0",    "user@host", "u:p@host.org"};
    static const char* const ports[] = {"", ":80", ":8080", ":"};
    static const char* const margins[] = {"", " ", "\t", "\n ", "\x01"};
    std::string out = pick(margins);
    out += pick(schemes) + std::string("://") + pick(hosts) + pick(ports);
    out += "/" + piece(12);
    return out + pick(margins);
  }

  // A reference as an endpoint event names one: absolute, from the root, relative or empty.
  std::string reference() {
    switch (below(5)) {
      case 0:
        return address();
      case 1:
        return "/" + piece(8);
      case 2:
        return "";
      case 3:
        return "?" + piece(6);
      default:
        return piece(8);
    }
  }

  // Any bytes at all.
  std::string noise(unsigned longest) {
    std::string out;
    for (unsigned n = below(longest + 1); n > 0; --n) out.push_back(static_cast<char>(below(256)));
    return out;
  }

 private:
  std::mt19937 random_;
};

TEST(UrlProperty, ATakenAddressIsTakenAgainUnchanged) {
  AddressGenerator generate(41);
  for (int round = 0; round < kRounds; ++round) {
    const std::string address = generate.address();
    Result<std::string> taken = check_http_url(address);
    if (!taken) {
      EXPECT_FALSE(taken.error().empty()) << address;
      continue;
    }
    Result<std::string> again = check_http_url(*taken);
    ASSERT_TRUE(again.ok()) << again.error() << "\n" << address << "\n" << *taken;
    EXPECT_EQ(*again, *taken) << address;
    for (char c : *taken) {
      EXPECT_GT(static_cast<unsigned char>(c), 0x20) << "unencoded in " << *taken;
      EXPECT_LT(static_cast<unsigned char>(c), 0x7f) << "unencoded in " << *taken;
    }
  }
}

TEST(UrlProperty, AResolvedEndpointIsACleanAddressOfTheBase) {
  AddressGenerator generate(7);
  int resolved_count = 0;
  for (int round = 0; round < kRounds; ++round) {
    Result<std::string> base = check_http_url(generate.address());
    if (!base) continue;
    const std::string reference = generate.reference();
    Result<std::string> resolved = resolve_url(*base, reference);
    if (!resolved) {
      EXPECT_FALSE(resolved.error().empty()) << *base << " + " << reference;
      continue;
    }
    ++resolved_count;
    Result<std::string> taken = check_http_url(*resolved);
    ASSERT_TRUE(taken.ok()) << taken.error() << "\n" << *base << " + " << reference;
    EXPECT_EQ(*taken, *resolved) << *base << " + " << reference;
    // Resolving nothing against it gives it back, without a fragment.
    Result<std::string> itself = resolve_url(*resolved, "");
    ASSERT_TRUE(itself.ok()) << itself.error() << "\n" << *resolved;
    EXPECT_EQ(*itself, resolved->substr(0, resolved->find('#')));
  }
  EXPECT_GT(resolved_count, kRounds / 2) << "the generator makes mostly usable addresses";
}

TEST(UrlProperty, AnyTextIsTakenOrRefusedWithAText) {
  AddressGenerator generate(99);
  for (int round = 0; round < kRounds; ++round) {
    std::string text = round % 2 == 0 ? generate.noise(40) : generate.address();
    if (round % 2 != 0 && !text.empty()) {
      // A well-formed address damaged: bytes changed or cut short.
      if (generate.below(2) == 0) {
        text[generate.below(static_cast<unsigned>(text.size()))] =
            static_cast<char>(generate.below(256));
      } else {
        text.resize(generate.below(static_cast<unsigned>(text.size())));
      }
    }
    Result<std::string> taken = check_http_url(text);
    if (!taken) {
      EXPECT_FALSE(taken.error().empty()) << text;
    }
    Result<std::string> resolved = resolve_url("http://127.0.0.1:1/base/", text);
    if (!resolved) {
      EXPECT_FALSE(resolved.error().empty()) << text;
    }
  }
}

}  // namespace
}  // namespace dravik::mcp
