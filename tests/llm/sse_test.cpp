/*
 * Feeds event streams to an SseReader, whole or cut into pieces, and compares what it delivers
 * with what is expected. The helpers make a fresh reader for each stream and reduce its items to
 * Outcome values, so the tables compare only data and failure. Fixed cases pin the format. A
 * seeded generator then writes random streams together with their events, and no way of cutting a
 * stream may change the result. The last test skips the helpers because it checks names, ids and
 * retries.
 */
#include "llm/sse.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dravik::llm {
namespace {

// One delivered item: the data text, or nullopt for an error.
using Outcome = std::optional<std::string>;

// The cuts are offsets into the stream and must ascend, since each piece runs from the previous
// cut to the next and a smaller one would make the length wrap around.
std::vector<Outcome> parse_in_pieces(const std::string& stream,
                                     const std::vector<std::size_t>& cuts) {
  SseReader reader;
  std::deque<SseItem> items;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    reader.feed(std::string_view(stream).substr(from, cut - from), items);
    from = cut;
  }
  // The rest after the last cut, or the whole stream if there are no cuts. The reader is never
  // told that the stream ended, so an unfinished event stays undelivered.
  reader.feed(std::string_view(stream).substr(from), items);
  std::vector<Outcome> out;
  // A failed item becomes nullopt, so the tests see that an event failed but not why.
  for (auto& item : items) out.push_back(item ? Outcome(item->data) : std::nullopt);
  return out;
}

std::vector<Outcome> parse_whole(const std::string& stream) { return parse_in_pieces(stream, {}); }

struct Case {
  const char* name;
  std::string stream;
  std::vector<Outcome> events;
};

TEST(SseReader, ReadsTheEventStreamFormat) {
  // In "mixed endings" the CR LF ends the line "data: a" and the lone CR after it is the empty
  // line that closes the event.
  const std::vector<Case> cases = {
      {"line feeds", "data: a\n\ndata: b\n\n", {"a", "b"}},
      {"crlf", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
      {"carriage returns", "data: a\r\rdata: b\r\r", {"a", "b"}},
      {"mixed endings", "data: a\r\n\rdata: b\n\r\n", {"a", "b"}},
      {"data lines joined with line feeds", "data: a\ndata: b\ndata: c\n\n", {"a\nb\nc"}},
      {"one space dropped after the colon", "data:a\n\ndata:  b\n\n", {"a", " b"}},
      {"field without colon is empty data", "data\n\n", {""}},
      {"two empty data lines", "data\ndata:\n\n", {"\n"}},
      {"empty data is still an event", "data: \n\n", {""}},
      {"comments and other fields ignored",
       ": keep-alive\nevent: delta\nid: 7\nretry: 100\nfoo: bar\ndata: a\n\n",
       {"a"}},
      {"field names are case-sensitive", "Data: a\n\n", {}},
      {"event without data is not given", "event: ping\n\n", {}},
      {"several blank lines give one event", "data: a\n\n\n\n", {"a"}},
      {"unfinished event at the end", "data: a\n\ndata: b\n", {"a"}},
      {"unfinished line at the end", "data: a\n\ndata: b", {"a"}},
      {"byte order mark at the start",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {"a"}},
      {"byte order mark later is data",
       "data: \xEF\xBB\xBF"
       "a\n\n",
       {"\xEF\xBB\xBF"
        "a"}},
      {"colon inside the value", "data: {\"a\":1}\n\n", {"{\"a\":1}"}},
      {"non-ASCII data",
       "data: \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\n\n",
       {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"}},
      {"invalid UTF-8 fails its event only",
       "data: ok\ndata: \xFF\n\ndata: next\n\n",
       {std::nullopt, "next"}},
      {"truncated character fails its event",
       "data: \xC3\n\ndata: next\n\n",
       {std::nullopt, "next"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_whole(c.stream), c.events) << c.name;
  }
}

TEST(SseReader, CrLfSplitBetweenPiecesIsOneLineEnd) {
  // "data: a" CR | LF "data: b" ... : the LF must not end an empty line.
  std::string stream = "data: a\r\ndata: b\r\n\r\n";
  // Offset 8 lies just after the CR: "data: a" is seven bytes and the CR is the eighth, so the
  // second piece starts with the LF.
  EXPECT_EQ(parse_in_pieces(stream, {8}), (std::vector<Outcome>{"a\nb"}));
  // A lone CR at the end of one piece followed by another line.
  EXPECT_EQ(parse_in_pieces("data: a\rdata: b\r\r", {8}), (std::vector<Outcome>{"a\nb"}));
}

// Builds a random stream and the events a correct reader gives for it.
struct Generated {
  std::string stream;
  std::vector<Outcome> events;
};

// Writes the stream and models the reader at the same time. Each event is closed by an empty line,
// so nothing is left unfinished, and the words are valid UTF-8, so no event is expected to fail.
Generated generate(std::mt19937& rng) {
  const std::vector<std::string> words = {"a",
                                          "hello",
                                          "{\"x\":[1,2]}",
                                          " lead",
                                          "\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          "\xF0\x9F\x98\x80",
                                          "[DONE]",
                                          ":",
                                          ""};
  const std::vector<std::string> endings = {"\n", "\r", "\r\n"};
  auto pick = [&](const auto& list) -> const auto& { return list[rng() % list.size()]; };
  Generated g;
  // A CR followed by an LF is one line end, so an LF never follows a CR that
  // was meant to end a line of its own.
  auto end_line = [&] {
    std::string ending = pick(endings);
    // Happens when an empty line follows a line ended by CR. After "data:a\r" a "\n" would
    // complete a CR LF, the empty line would vanish and this event would run into the next.
    if (ending == "\n" && g.stream.ends_with('\r')) ending = "\r";
    g.stream += ending;
  };
  if (rng() % 4 == 0) g.stream += "\xEF\xBB\xBF";
  int event_count = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < event_count; ++e) {
    std::string data;
    bool has_data = false;
    int line_count = static_cast<int>(rng() % 5);
    for (int l = 0; l < line_count; ++l) {
      // Both 3 and 4 reach the default, so about two lines in five carry data.
      switch (rng() % 5) {
        case 0:
          g.stream += ": comment " + pick(words);
          break;
        case 1:
          g.stream += "event: " + pick(words);
          break;
        case 2:
          g.stream += "id: 1";
          break;
        default: {
          std::string value = pick(words) + pick(words);
          bool spaced = rng() % 2 == 0;
          g.stream += spaced ? "data: " + value : "data:" + value;
          // One space after the colon is dropped, whichever way it came.
          std::string_view kept(value);
          // With the value " lead", the line "data: lead" gives "lead", while the spaced form
          // "data:  lead" keeps " lead".
          if (!spaced && kept.starts_with(' ')) kept.remove_prefix(1);
          // The flag decides on the separator, not whether data is empty: two empty data lines
          // must give "\n".
          data += (has_data ? "\n" : "") + std::string(kept);
          has_data = true;
        }
      }
      end_line();
    }
    end_line();
    if (has_data) g.events.push_back(data);
  }
  return g;
}

TEST(SseReader, AnySplitOfAStreamGivesTheSameEvents) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    Generated g = generate(rng);
    ASSERT_EQ(parse_whole(g.stream), g.events) << "stream: " << g.stream;
    for (int split = 0; split < 20; ++split) {
      std::vector<std::size_t> cuts;
      // Starting at 1 and stopping before the size keeps every piece non-empty. Cuts may fall
      // inside a CR LF, a byte order mark or a multi-byte character.
      for (std::size_t i = 1; i < g.stream.size(); ++i) {
        if (rng() % 4 == 0) cuts.push_back(i);
      }
      ASSERT_EQ(parse_in_pieces(g.stream, cuts), g.events) << "stream: " << g.stream;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < g.stream.size(); ++i) every_byte.push_back(i);
    ASSERT_EQ(parse_in_pieces(g.stream, every_byte), g.events) << "stream: " << g.stream;
  }
}

}  // namespace
}  // namespace dravik::llm

namespace dravik::llm {
namespace {

// The MCP transport reads the event name and the id and retry fields, and
// needs an "endpoint" event even when it carries no data.
TEST(SseReader, GivesEventNamesIdsAndRetriesAndOptionallyEventsWithoutData) {
  // Four blocks: one without data, one with every field, one whose retry is no number, and one
  // with only a comment, which gives no event in either mode.
  const std::string stream =
      "event: endpoint\n\n"
      "id: 7\nretry: 250\nevent: message\ndata: {}\n\n"
      "retry: soon\ndata: x\n\n"
      ": only a comment\n\n";
  for (bool keep : {false, true}) {
    SseReader reader(keep);
    std::deque<SseItem> items;
    reader.feed(stream, items);
    ASSERT_EQ(items.size(), keep ? 3u : 2u) << keep;
    if (keep) {
      EXPECT_EQ(items.front()->event, "endpoint");
      EXPECT_EQ(items.front()->data, "");
      // Without the extra event both modes can share the checks below.
      items.pop_front();
    }
    EXPECT_EQ(items[0]->event, "message");
    EXPECT_EQ(items[0]->id, "7");
    EXPECT_EQ(items[0]->retry, 250u);
    EXPECT_EQ(items[1]->event, "");
    // The id 7 belongs to the event that carried it and is not handed on to the next.
    EXPECT_FALSE(items[1]->id.has_value());
    EXPECT_FALSE(items[1]->retry.has_value());  // not a number
  }
}

}  // namespace
}  // namespace dravik::llm
