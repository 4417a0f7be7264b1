/*
 * Pins down how the persona records are read from and written to JSON, and the exact contents of
 * the built-in personas. The record tests push literal JSON through the readers, mostly as tables
 * handed to `check_rows`, and compare the result with a record or an error text. The later tests
 * call `default_personas()` and check the list by position against `kBuiltIns` and literal texts,
 * so reordering the built-ins breaks them even if no text changes. The stored-list test takes its
 * expected value from `default_personas()` itself, so an edited prompt shows up in the built-in
 * tests and not there. The tests share only constant data and helpers, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "json/api.h"
#include "records/personas_json.h"

namespace dravik {
namespace {

// One reader row: the JSON value, and either the record it reads as or the
// exact error text.
template <class T>
struct Row {
  // Must be well-formed JSON, because `check_rows` parses it before the reader under test sees it.
  // Line breaks inside the raw strings are plain JSON whitespace.
  const char* json;
  // Has to be set whenever `error` is null, since the success branch dereferences it without
  // checking.
  std::optional<T> expected;
  // Null means the row must read successfully, so a success row can stop after its second
  // initializer.
  const char* error = nullptr;
};

// A non-null `error` selects the failure branch, where the message must match in full. The ASSERT
// macros return from this helper only: a failed one skips the remaining rows of this table, but
// the calling test carries on with its next statement. The row's JSON is streamed into the
// messages because the loop gives no other hint about which row failed.
template <class T>
void check_rows(const std::vector<Row<T>>& rows) {
  for (const auto& row : rows) {
    // `parse` throws on malformed text, so a typo in a row ends the test with an exception and not
    // with a reader error.
    auto r = json::from_value<T>(nlohmann::json::parse(row.json));
    if (row.error) {
      ASSERT_FALSE(r.ok()) << row.json;
      EXPECT_EQ(r.error(), row.error) << row.json;
    } else {
      ASSERT_TRUE(r.ok()) << row.json << ": " << r.error();
      EXPECT_EQ(*r, *row.expected) << row.json;
    }
  }
}

// The initializers are positional: id, name, system prompt, description, voice command, paste
// flag, icon, audio flag, examples. Both flags are true and the icon is not "sparkle", so a writer
// or reader that dropped one of these and fell back to the default would be noticed.
Persona sample_persona() {
  return Persona{"p1", "N", "S", "D", "hey n", true, "globe", true, {{"q", "a"}}};
}

// Takes the record by value, so `change` edits a copy and the caller's `base` can be reused by
// later rows.
Persona with(Persona p, auto change) {
  change(p);
  return p;
}

// `to_text` must write the fields in declaration order, while `to_value` goes through
// `nlohmann::json`, whose default object type keeps keys sorted. Both routes must still read back
// to an equal record, which shows the reader does not depend on key order.
TEST(PersonaRecords, TextKeepsDeclarationOrderAndValueSortsKeys) {
  const Persona p = sample_persona();
  const std::string text =
      R"({"id":"p1","name":"N","system_prompt":"S","description":"D","voice_command":"hey n",)"
      R"("paste_on_finish":true,"icon":"globe","record_output_audio":true,)"
      R"("examples":[{"question":"q","answer":"a"}]})";
  EXPECT_EQ(*json::to_text(p), text);
  EXPECT_EQ(json::value_to_text(*json::to_value(p)),
            R"({"description":"D","examples":[{"answer":"a","question":"q"}],"icon":"globe",)"
            R"("id":"p1","name":"N","paste_on_finish":true,"record_output_audio":true,)"
            R"("system_prompt":"S","voice_command":"hey n"})");
  EXPECT_EQ(*json::from_text<Persona>(text), p);
  EXPECT_EQ(*json::from_value<Persona>(*json::to_value(p)), p);

  // NewPersona puts the description before the system prompt, the reverse of Persona, so "D" and
  // "S" swap places here. Copying an initializer from one type to the other would compile and
  // silently exchange the two texts.
  const NewPersona n{"N", "D", "S", "hey n", false, "book", true, {}};
  const std::string new_text =
      R"({"name":"N","description":"D","system_prompt":"S","voice_command":"hey n",)"
      R"("paste_on_finish":false,"icon":"book","record_output_audio":true,"examples":[]})";
  EXPECT_EQ(*json::to_text(n), new_text);
  EXPECT_EQ(*json::from_text<NewPersona>(new_text), n);
  EXPECT_EQ(*json::from_value<NewPersona>(*json::to_value(n)), n);

  EXPECT_EQ(*json::to_text(PersonasContext{{p}}), R"({"personas":[)" + text + "]}");
  // An empty optional record is written as a bare `null`, not as an empty object.
  EXPECT_EQ(*json::to_text(std::optional<Persona>{}), "null");
}

// An absent icon takes "sparkle"; a null icon stays missing through every round trip.
TEST(PersonaRecords, IconAbsentVersusNull) {
  // Leaves out all three optional keys: `icon`, `record_output_audio` and `examples`.
  const char* without =
      R"({"id":"p1","name":"N","system_prompt":"S","description":"D","voice_command":"v",)"
      R"("paste_on_finish":false})";
  auto absent = json::from_value<Persona>(nlohmann::json::parse(without));
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_EQ(absent->icon, "sparkle");

  auto null_icon = json::from_value<Persona>(
      nlohmann::json::parse(R"({"id":"p1","name":"N","system_prompt":"S","description":"D",)"
                            R"("voice_command":"v","paste_on_finish":false,"icon":null})"));
  ASSERT_TRUE(null_icon.ok()) << null_icon.error();
  EXPECT_EQ(null_icon->icon, std::nullopt);
  const std::string written = *json::to_text(*null_icon);
  // The writer has to spell out the null. If it dropped the key, the next read would see an absent
  // icon and fill in "sparkle", turning "no icon" into an icon.
  EXPECT_NE(written.find(R"("icon":null)"), std::string::npos) << written;
  auto again = json::from_text<Persona>(written);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->icon, std::nullopt);
  auto through_value = json::from_value<Persona>(*json::to_value(*null_icon));
  EXPECT_EQ(through_value->icon, std::nullopt);
}

// Covers the object form and the positional array form. Unknown keys are skipped, and null is
// accepted for the icon but not for the audio flag or the examples. A wrongly typed value is
// reported ahead of missing fields: `{"icon":5}` complains about the integer although `id` is
// absent too. In array form the last three elements may be left off and take their defaults, so 6
// elements read as `base`, 5 fail with "invalid length 5", and 10 fail as too many.
TEST(PersonaRecords, PersonaReader) {
  // The icon "sparkle", the false audio flag and the empty examples are what the reader supplies
  // when those fields are absent.
  const Persona base{"p1", "N", "S", "D", "v", false, "sparkle", false, {}};
  check_rows<Persona>({
      {R"({"id":"p1","name":"N","system_prompt":"S","description":"D","voice_command":"v",
          "paste_on_finish":false,"unknown":{"x":[1]}})",
       base},
      {R"({"voice_command":"v","paste_on_finish":false,"id":"p1","description":"D",
          "system_prompt":"S","name":"N","icon":"book","record_output_audio":true,
          "examples":[["q","a"]]})",
       with(base,
            [](Persona& p) {
              p.icon = "book";
              p.record_output_audio = true;
              // The matching JSON gives the example as `["q","a"]`, so the array form also works
              // for a record nested inside an object.
              p.examples = {{"q", "a"}};
            })},
      {R"({})", std::nullopt, "missing field `id`"},
      {R"({"id":"p1","name":"N","system_prompt":"S","description":"D","voice_command":"v"})",
       std::nullopt, "missing field `paste_on_finish`"},
      {R"({"icon":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"id":"p1","name":"N","system_prompt":"S","description":"D","voice_command":"v",
          "paste_on_finish":false,"record_output_audio":null})",
       std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"id":"p1","name":"N","system_prompt":"S","description":"D","voice_command":"v",
          "paste_on_finish":false,"examples":null})",
       std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"id":"p1","name":"N","system_prompt":"S","description":"D","voice_command":"v",
          "paste_on_finish":false,"examples":[{"question":"q"}]})",
       std::nullopt, "missing field `answer`"},
      // array form: 6 to 9 elements
      {R"(["p1","N","S","D","v",false])", base},
      {R"(["p1","N","S","D","v",false,null])", with(base, [](Persona& p) { p.icon.reset(); })},
      {R"(["p1","N","S","D","v",true,"globe",true,[{"question":"q","answer":"a"}]])",
       Persona{"p1", "N", "S", "D", "v", true, "globe", true, {{"q", "a"}}}},
      {R"(["p1","N","S","D","v"])", std::nullopt,
       "invalid length 5, expected struct Persona with 9 elements"},
      {R"(["p1","N","S","D","v",false,"globe",true,[],1])", std::nullopt,
       "invalid length 10, expected fewer elements in array"},
      {R"("p1")", std::nullopt, "invalid type: string \"p1\", expected struct Persona"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct Persona"},
  });
}

// NewPersona is stricter than Persona: the icon and the audio flag are required and a null icon is
// an error. Only `examples` may be absent, so the shortest valid array has 7 elements, and 6 fail
// with a message that names the full count of 8.
TEST(PersonaRecords, NewPersonaAndExampleReaders) {
  const NewPersona base{"N", "D", "S", "v", true, "book", false, {}};
  check_rows<NewPersona>({
      {R"({"name":"N","description":"D","system_prompt":"S","voice_command":"v",
          "paste_on_finish":true,"icon":"book","record_output_audio":false})",
       base},
      {R"({"name":"N","description":"D","system_prompt":"S","voice_command":"v",
          "paste_on_finish":true,"record_output_audio":false})",
       std::nullopt, "missing field `icon`"},
      {R"({"name":"N","description":"D","system_prompt":"S","voice_command":"v",
          "paste_on_finish":true,"icon":"book"})",
       std::nullopt, "missing field `record_output_audio`"},
      {R"({"name":"N","description":"D","system_prompt":"S","voice_command":"v",
          "paste_on_finish":true,"icon":null,"record_output_audio":false})",
       std::nullopt, "invalid type: null, expected a string"},
      {R"(["N","D","S","v",true,"book",false])", base},
      {R"(["N","D","S","v",true,"book"])", std::nullopt,
       "invalid length 6, expected struct NewPersona with 8 elements"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct NewPersona"},
  });
  // Neither field of an example has a default, so both forms need exactly two entries.
  check_rows<PersonaExample>({
      {R"({"answer":"a","question":"q"})", PersonaExample{"q", "a"}},
      {R"(["q","a"])", PersonaExample{"q", "a"}},
      {R"({"question":"q"})", std::nullopt, "missing field `answer`"},
      {R"(["q"])", std::nullopt,
       "invalid length 1, expected struct PersonaExample with 2 elements"},
      {R"(["q","a","x"])", std::nullopt, "invalid length 3, expected fewer elements in array"},
  });
  // Null is an error for a plain Persona but reads as an empty optional here, so the optional
  // wrapper handles null before the record reader does.
  auto none = json::from_value<std::optional<Persona>>(nlohmann::json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::nullopt);
}

// Only an absent list is replaced by the built-in personas; an empty one stays empty.
TEST(PersonaRecords, StoredListDefaultsToTheBuiltIns) {
  // In array form the list is the first element. `[]` therefore has no list and yields the
  // built-ins, while `[[]]` holds an empty list and yields none.
  const PersonasContextDump builtins{default_personas()};
  check_rows<PersonasContextDump>({
      {R"({})", builtins},
      {R"([])", builtins},
      {R"({"other":1})", builtins},
      {R"({"personas":[]})", PersonasContextDump{}},
      {R"([[]])", PersonasContextDump{}},
      {R"({"personas":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"([[],1])", std::nullopt, "invalid length 2, expected fewer elements in array"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct PersonasContextDump"},
  });
  EXPECT_EQ(default_personas_if_missing(), builtins);
  // A default-constructed dump is empty; the built-ins come in only when a reader finds the list
  // absent. Writing the empty list explicitly keeps it empty on the next read.
  EXPECT_EQ(*json::to_text(PersonasContextDump{}), R"({"personas":[]})");
}

// The Persona icon prints as `Some("globe")` because it is optional, while the NewPersona icon is
// a plain string and prints without the wrapper.
TEST(PersonaRecords, DebugText) {
  EXPECT_EQ(
      json::debug_text(sample_persona()),
      "Persona { id: \"p1\", name: \"N\", system_prompt: \"S\", description: \"D\", "
      "voice_command: \"hey n\", paste_on_finish: true, icon: Some(\"globe\"), "
      "record_output_audio: true, examples: [PersonaExample { question: \"q\", answer: \"a\" }] "
      "}");
  EXPECT_EQ(
      json::debug_text(NewPersona{"N", "D", "S", "v", false, "book", false, {}}),
      "NewPersona { name: \"N\", description: \"D\", system_prompt: \"S\", voice_command: \"v\", "
      "paste_on_finish: false, icon: \"book\", record_output_audio: false, examples: [] }");
}

// --- the built-in personas ---

std::size_t scalar_count(const std::string& text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
  // character in well-formed text. "é" is C3 A9: C3 counts, A9 masked with C0 gives 80 and does
  // not, so the result is 1 for 2 bytes.
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Joins the parts with line feeds and adds none at the end; an empty part produces a blank line,
// so {"a", "", "b"} becomes "a\n\nb".
std::string lines(std::initializer_list<const char*> parts) {
  std::string out;
  // A flag is used because testing `out.empty()` would lose the line feed after a leading empty
  // part.
  bool first = true;
  for (const char* part : parts) {
    if (!first) out += '\n';
    first = false;
    out += part;
  }
  return out;
}

// Expected values for one built-in persona. The prompt is described by its two lengths and its
// line-feed framing, so a full copy of the long texts is not needed here.
struct BuiltIn {
  const char* id;
  const char* name;
  const char* voice_command;
  const char* icon;
  bool paste_on_finish;
  bool record_output_audio;
  const char* description;
  std::size_t prompt_characters;
  // Exceeds `prompt_characters` by the number of continuation bytes. For Email, 1686 against 1682
  // leaves four, so replacing a typographic character with an ASCII one changes this count even
  // when the character count holds.
  std::size_t prompt_bytes;
  // True requires a line feed as both first and last character; false requires a prompt with no
  // line feed at all.
  bool prompt_framed_by_line_feeds;
};

// Row i is compared with element i of `default_personas()`, so the order matters. Voice commands
// are compared exactly, including the capitals in "Hey Note" and "Hey Meeting".
const BuiltIn kBuiltIns[] = {
    {"f937a37d-c689-4872-a534-ba1a312f7897", "Translator", "hey translate", "globe", true, false,
     "Translate text from any source language into French.", 366, 366, false},
    {"b23c29af-efdb-4b1f-b153-a473de80a447", "Assistant", "hey assistant", "sparkle", false, false,
     "Help the user with their questions and tasks.", 90, 90, false},
    {"b23c29af-efdb-4b1f-b153-a473de80a448", "Email", "hey email", "mailbox", true, false,
     "Generate emails for the user.", 1682, 1686, true},
    {"5f81e151-9d3e-478b-9de6-958042ffac59", "Note", "Hey Note", "book", true, false,
     "Notes Persona helps you capture and organize your thoughts with smart formatting and clear "
     "hierarchies.",
     1916, 1978, true},
    {"5f81e151-9d3e-478b-9de6-958042ffac60", "Meeting", "Hey Meeting", "calendar", true, true,
     "Meeting Persona records audio from your meetings and transcribes it into a clear summary, "
     "helping you capture key points.",
     1714, 1789, true},
};

TEST(BuiltInPersonas, FiveInFixedOrderWithTheirFields) {
  const auto personas = default_personas();
  // Fatal on purpose: the loop indexes `kBuiltIns` with the same `i`, and a longer persona list
  // would run past its end.
  ASSERT_EQ(personas.size(), std::size(kBuiltIns));
  for (std::size_t i = 0; i < personas.size(); ++i) {
    const Persona& p = personas[i];
    const BuiltIn& want = kBuiltIns[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(p.id, want.id);
    EXPECT_EQ(p.name, want.name);
    EXPECT_EQ(p.voice_command, want.voice_command);
    // The icon is optional, and an empty optional never equals a string, so a missing icon fails
    // here as well.
    EXPECT_EQ(p.icon, want.icon);
    EXPECT_EQ(p.paste_on_finish, want.paste_on_finish);
    EXPECT_EQ(p.record_output_audio, want.record_output_audio);
    EXPECT_EQ(p.description, want.description);
    EXPECT_EQ(scalar_count(p.system_prompt), want.prompt_characters);
    EXPECT_EQ(p.system_prompt.size(), want.prompt_bytes);
    if (want.prompt_framed_by_line_feeds) {
      EXPECT_EQ(p.system_prompt.front(), '\n');
      EXPECT_EQ(p.system_prompt.back(), '\n');
    } else {
      EXPECT_EQ(p.system_prompt.find('\n'), std::string::npos);
    }
    EXPECT_EQ(p.examples.size(), 2u);
  }
  EXPECT_EQ(personas[1].system_prompt,
            "You are a helpful assistant. Your task is to help the user with their questions and "
            "tasks.");
}

TEST(BuiltInPersonas, PromptsOpenAsWritten) {
  const auto personas = default_personas();
  // Pairs a position in the built-in list with the text its prompt must start with, including the
  // leading line feed.
  const std::pair<std::size_t, const char*> openings[] = {
      {2, "\nYou are an email assistant for user."},
      {3,
       "\nYou are Notes Persona, an AI that turns rough, spoken thoughts (voice-to-text) into "
       "clear, well-structured notes.\nRespond only with the finished notes—no explanations, no "
       "markdown fences, no reference to these instructions.\n"},
      {4,
       "\nYou are Meeting Persona, an AI that listens to live meetings and turns rough, spoken "
       "dialogue into a concise, well-structured meeting summary.\nRespond only with the "
       "finished notes—no explanations, no markdown fences, and no mention of these "
       "instructions.\n"},
  };
  for (const auto& [index, opening] : openings) {
    // `rfind` with position 0 can match only at the start, so a result of 0 means the prompt
    // begins with `opening`.
    EXPECT_EQ(personas[index].system_prompt.rfind(opening, 0), 0u) << personas[index].name;
  }
  // The meeting layouts are a table of four lines with tab characters.
  const std::string& meeting = personas[4].system_prompt;
  // Counts lines that contain a tab, not tabs, so a row with several columns adds one.
  std::size_t tab_lines = 0;
  for (std::size_t start = 0; start < meeting.size();) {
    std::size_t end = meeting.find('\n', start);
    // Lets a last line without a line feed be examined too. When the text does end in one, `start`
    // becomes equal to the size and the loop stops without an extra empty line.
    if (end == std::string::npos) end = meeting.size();
    tab_lines += meeting.substr(start, end - start).find('\t') != std::string::npos;
    start = end + 1;
  }
  EXPECT_EQ(tab_lines, 4u);
}

// Nine of the ten examples are compared in full. The tenth, the first Meeting example, is left out
// of the table and checked by length and fragments at the end.
TEST(BuiltInPersonas, ExamplesHoldTheirExactTexts) {
  const auto personas = default_personas();
  struct Example {
    // `persona` is the position in the built-in list and `index` the position in that persona's
    // `examples`.
    std::size_t persona;
    std::size_t index;
    std::string question;
    std::string answer;
  };
  const Example examples[] = {
      {0, 0, "Hello, how are you?", "Bonjour, comment allez-vous ?"},
      {0, 1, "I need to book a flight to Paris.", "J'ai besoin de réserver un vol pour Paris."},
      {1, 0, "What's the weather like today?",
       "I'd be happy to help you with that! However, I don't have access to real-time weather "
       "data. You can check the current weather by looking outside, checking a weather app, or "
       "asking a voice assistant with internet access."},
      {1, 1, "How do I write a professional email?",
       lines({"Here are some tips for writing a professional email:",
              "1. Use a clear, specific subject line", "2. Start with a proper greeting",
              "3. Keep your message concise and organized", "4. Use a professional tone",
              "5. End with a courteous closing", "6. Proofread before sending"})},
      {2, 0, "I want to confirm our meeting next Tuesday at 2 PM",
       lines({"Hi [Recipient],", "",
              "I would like to confirm our meeting scheduled for next Tuesday at 2 PM.", "",
              "Best regards,", "[User's name]"})},
      {2, 1, "Follow up on the project proposal we discussed last week",
       lines({"Hi [Recipient],", "",
              "I wanted to follow up on the project proposal we discussed last week. Could you "
              "please let me know if you need any additional information from my end?",
              "", "Looking forward to hearing from you.", "", "Best regards,", "[User's name]"})},
      {3, 0,
       "I need to remember to buy groceries tomorrow, pick up dry cleaning, and call mom about "
       "dinner plans",
       lines({"Daily Tasks", "", "• Buy groceries", "• Pick up dry cleaning",
              "• Call mom about dinner plans"})},
      {3, 1,
       "project ideas brainstorm, maybe a mobile app for tracking habits, or a web tool for team "
       "collaboration, also thinking about ai assistant integration",
       lines({"Project Ideas", "", "• Mobile app for habit tracking",
              "• Web tool for team collaboration", "• AI assistant integration features"})},
      {4, 1,
       "Today I worked on the user interface design. Tomorrow I'll focus on the backend API. I'm "
       "blocked on getting the database credentials from IT.",
       lines({"Daily Standup", "", "Yesterday", "• Worked on user interface design", "", "Today",
              "• Focus on backend API development", "", "Blockers",
              "• Need database credentials from IT"})},
  };
  for (const auto& e : examples) {
    const PersonaExample& got = personas[e.persona].examples[e.index];
    EXPECT_EQ(got.question, e.question) << personas[e.persona].name << " " << e.index;
    EXPECT_EQ(got.answer, e.answer) << personas[e.persona].name << " " << e.index;
  }
  // The spoken meeting recap: its length and the fixed frame of its summary.
  const PersonaExample& recap = personas[4].examples[0];
  // Together with the character counts, the fragments below fix the start, the joint between the
  // two action items and the end of the summary. The words directly after each 🔹 are covered only
  // by the total length.
  EXPECT_EQ(scalar_count(recap.question), 158u);
  EXPECT_EQ(scalar_count(recap.answer), 174u);
  EXPECT_EQ(recap.answer.rfind(lines({"Product Launch Meeting", "", "Key Points",
                                      "• New product launch discussed", "", "Action Items", "🔹 "}),
                               0),
            0u);
  EXPECT_NE(recap.answer.find(" — Handle marketing by Friday\n🔹 "), std::string::npos);
  EXPECT_TRUE(recap.answer.ends_with(" — Update pricing by Tuesday\n\nNext Meeting\n• Monday"));
}

// Edits to one returned list must reach neither a list obtained earlier nor one obtained
// afterwards, so callers may modify what they receive.
TEST(BuiltInPersonas, EachCallBuildsItsOwnList) {
  auto first = default_personas();
  const auto second = default_personas();
  EXPECT_EQ(first, second);
  first[0].name = "changed";
  first[0].examples.clear();
  EXPECT_EQ(second[0].name, "Translator");
  EXPECT_EQ(default_personas()[0].examples.size(), 2u);
}

TEST(BuiltInPersonas, AssistantIconMatchesTheReadersDefault) {
  const Persona assistant = default_personas()[1];
  // The icon must be written out even though it equals the value the reader would supply for an
  // absent key.
  EXPECT_NE(json::to_text(assistant)->find(R"("icon":"sparkle")"), std::string::npos);
  EXPECT_EQ(*json::from_text<Persona>(*json::to_text(assistant)), assistant);
}

// No voice command is a prefix of another once spaces are removed and case is ignored,
// so the list order never decides between built-in personas.
TEST(BuiltInPersonas, NoVoiceCommandPrefixesAnother) {
  // Removes spaces and lowers case, so "Hey Note" becomes "heynote". The characters are taken as
  // `unsigned char` because `std::tolower` is undefined for negative values other than EOF.
  auto squeeze = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (c != ' ') out += static_cast<char>(std::tolower(c));
    }
    return out;
  };
  const auto personas = default_personas();
  for (const auto& a : personas) {
    for (const auto& b : personas) {
      // Skips by address, not by content, so two personas with the same command are still compared
      // and fail, equal strings being prefixes of each other. Both orders of each pair are
      // visited, which is why one `starts_with` is enough: "heynote" against "heynotebook" would
      // be caught whichever came first.
      if (&a == &b) continue;
      EXPECT_FALSE(squeeze(b.voice_command).starts_with(squeeze(a.voice_command)))
          << a.name << " / " << b.name;
    }
  }
}

}  // namespace
}  // namespace dravik
