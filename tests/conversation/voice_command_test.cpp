// The voice command: matching a transcript against the personas' commands and cutting the
// spoken command off, as one table.

#include <gtest/gtest.h>

#include "conversation/voice_command.h"

namespace dravik::conversation {
namespace {

Persona persona(const std::string& id, const std::string& command) {
  Persona p;
  p.id = id;
  p.voice_command = command;
  return p;
}

// Finding and cutting are two steps with different rules. The match ignores spaces, full stops and
// commas, so "Heyassistant do it" matches "Hey Assistant". The cut works on the transcript as it
// was written, and where the words do not line up with the command, as in that row, the text stays
// whole.
TEST(VoiceCommand, MatchesAndCutsTheSpokenCommand) {
  struct Row {
    const char* name;
    std::vector<Persona> personas;
    std::string transcript;
    std::optional<std::string> persona_id;  // none: no switch
    std::string text;                       // what is transformed
  };
  const std::vector<Persona> assistant = {persona("a", "Hey Assistant")};
  const std::vector<Row> rows = {
      {"comma after the command", assistant, "Hey assistant, write a poem.", "a", "write a poem."},
      {"leading punctuation", assistant, "...Hey assistant write it", "a", "write it"},
      {"letter case", {persona("a", "hey assistant")}, "HEY ASSISTANT do it", "a", "do it"},
      {"spaces do not matter for the match", assistant, "Heyassistant do it", "a",
       "Heyassistant do it"},
      {"one-word command is the whole transcript",
       {persona("t", "Translate")},
       "Translate.",
       "t",
       ""},
      {"two-word command is the whole transcript", assistant, "Hey assistant.", "a",
       "Hey assistant."},
      {"command with a comma",
       {persona("a", "hey, assistant")},
       "Hey assistant do it",
       "a",
       "Hey assistant do it"},
      {"no word boundaries", {persona("h", "hey")}, "Heya there", "h", "there"},
      {"list order decides",
       {persona("A", "hey"), persona("B", "hey assistant")},
       "Hey assistant do it",
       "A",
       "assistant do it"},
      {"only full stops and commas match everything",
       {persona("dots", ".,.")},
       "Anything at all",
       "dots",
       "Anything at all"},
      {"an earlier match wins over the catch-all",
       {persona("h", "hey"), persona("dots", ".,")},
       "Hey you",
       "h",
       "you"},
      {"blank commands never match",
       {persona("e", ""), persona("s", "  \t ")},
       "Hey there",
       std::nullopt,
       "Hey there"},
      {"no match", assistant, "Write a poem", std::nullopt, "Write a poem"},
      {"Unicode lower case", {persona("u", "ÜBERSETZE")}, "übersetze das bitte", "u", "das bitte"},
      {"composed and decomposed letters are one",
       {persona("c", "Cafe\xCC\x81 mode")},
       "Caf\xC3\xA9 mode: order",
       "c",
       "order"},
      {"a non-breaking space is white space for the cut", assistant, "Hey assistant\xC2\xA0go", "a",
       "go"},
      {"but only plain spaces are dropped for the match", assistant,
       "Hey\xC2\xA0"
       "assistant go",
       std::nullopt,
       "Hey\xC2\xA0"
       "assistant go"},
      {"several spaces count one by one", assistant, "Hey  assistant go", "a", "assistant go"},
      {"tabs and line breaks stay for the match",
       {persona("t", "hey\tyou")},
       "hey you now",
       std::nullopt,
       "hey you now"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first match in list order wins, not the longest command: for "Hey assistant do it",
    // "hey" listed before "hey assistant" gives persona A and the text "assistant do it".
    std::optional<Persona> found = find_voice_command_persona(row.transcript, row.personas);
    // This must be an ASSERT, because the branch below dereferences row.persona_id, which is
    // undefined without a value. A row without a match compares the untouched transcript.
    ASSERT_EQ(found.has_value(), row.persona_id.has_value());
    std::string text = row.transcript;
    if (found) {
      EXPECT_EQ(found->id, *row.persona_id);
      text = cut_voice_command(row.transcript, found->voice_command);
    }
    EXPECT_EQ(text, row.text);
  }
}

TEST(VoiceCommand, NormalisationLowersAndDropsSpacesFullStopsAndCommas) {
  // Only plain spaces, full stops and commas go; the exclamation mark stays here, as do the tab
  // and the line break in the next check.
  EXPECT_EQ(normalize_voice_text("Hey, Assistant. Go!"), "heyassistantgo!");
  EXPECT_EQ(normalize_voice_text("A\tB\nC"), "a\tb\nc");
  EXPECT_EQ(normalize_voice_text("İ"), "i\xCC\x87") << "the full lower-case mapping";
  // The literal is split because a hex escape takes every hex digit after it, so the letters "Ab"
  // would become part of the escape. The ill-formed byte comes out as the replacement character
  // U+FFFD, and the letters after it are still lowered.
  EXPECT_EQ(normalize_voice_text("\xFF"
                                 "Ab"),
            "\xEF\xBF\xBD"
            "ab")
      << "ill-formed bytes do not stop it";
}

}  // namespace
}  // namespace dravik::conversation
