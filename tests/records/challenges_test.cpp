/*
 * Checks the JSON forms of challenges, from the names and conditions up to the whole stored list,
 * and the contents of the built-in catalogue. Most tests are tables given to check_round_trips;
 * the list dump and the catalogue are compared by hand because their expected values come from
 * default_challenges or from a table of their own. The records nest: a dump holds challenges, a
 * challenge holds requirements, and a requirement holds an event, a condition and its progress. An
 * error deep inside therefore surfaces unchanged from the outer read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/api.h"
#include "records/challenges_json.h"
#include "records/event_compare.h"
#include "records/round_trip_rows.h"
#include "records/shortcuts_json.h"

namespace dravik {
namespace {

using json::from_value;
using json::to_text;
using json::to_value;
using json::value_to_text;
using testing::check_round_trips;
using testing::ReadCase;

TEST(ChallengeNames, NamesAndStatusesAreExactStrings) {
  // A name may also come as an object with the name as its one key and null as the content; it is
  // written back as the plain string. Any other content, such as 1, is refused because a name
  // carries no data. An unknown name makes the reader list the accepted ones in a fixed order, so
  // adding or moving a name changes this message.
  const ReadCase names[] = {
      {R"("OpenSettingsFromTray")", nullptr},
      {R"("MaximizeMinimizeWindow")", nullptr},
      {R"("ChangePersonaByVoice")", nullptr},
      {R"("Reach1000WordsDictated")", nullptr},
      {R"("Reach2000WordsDictated")", nullptr},
      {R"("ChangePersona")", nullptr},
      {R"("CustomizeShortcuts")", nullptr},
      {R"({"Reach1000WordsDictated":null})", nullptr, R"("Reach1000WordsDictated")"},
      {R"({"Reach1000WordsDictated":1})", "invalid type: integer `1`, expected unit"},
      {R"("Reach3000WordsDictated")",
       "unknown variant `Reach3000WordsDictated`, expected one of `OpenSettingsFromTray`, "
       "`MaximizeMinimizeWindow`, `ChangePersonaByVoice`, `Reach1000WordsDictated`, "
       "`Reach2000WordsDictated`, `ChangePersona`, `CustomizeShortcuts`"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  };
  check_round_trips<ChallengeName>(names);
  // Matching is case-sensitive: "available" is an unknown variant. null is refused too, so a
  // status cannot be left empty.
  const ReadCase statuses[] = {
      {R"("Available")", nullptr},
      {R"("InProgress")", nullptr},
      {R"("Completed")", nullptr},
      {R"({"Completed":null})", nullptr, R"("Completed")"},
      {R"("available")",
       "unknown variant `available`, expected one of `Available`, `InProgress`, `Completed`"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  check_round_trips<ChallengeStatus>(statuses);
  EXPECT_EQ(json::debug_text(ChallengeName::Reach2000WordsDictated), "Reach2000WordsDictated");
}

TEST(ChallengeNames, ConditionIsTaggedOnType) {
  // The type key selects the kind, wherever it stands in the object, and keys that the kind does
  // not use are skipped: Occurred ignores a target. In the array form the first element is the tag
  // and only the rest is counted, so ["ProgressGoal"] reports length 0 and not 1. A target may be
  // written as an integer but comes back as a floating-point number, 1000 as 1000.0; strings,
  // booleans and null are not converted.
  const ReadCase cases[] = {
      {R"({"type":"Occurred"})", nullptr},
      {R"({"type":"ProgressGoal","target":1000.0})", nullptr},
      {R"({"type":"ProgressGoal","target":1000})", nullptr,
       R"({"type":"ProgressGoal","target":1000.0})"},
      {R"({"target":5,"type":"Occurred"})", nullptr, R"({"type":"Occurred"})"},
      {R"(["ProgressGoal",3000])", nullptr, R"({"type":"ProgressGoal","target":3000.0})"},
      {R"(["Occurred"])", nullptr, R"({"type":"Occurred"})"},
      {R"(["ProgressGoal"])",
       "invalid length 0, expected struct variant ChallengeCondition::ProgressGoal with 1 element"},
      {R"({"target":5})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":"Done"})", "unknown variant `Done`, expected `Occurred` or `ProgressGoal`"},
      {R"({"type":"ProgressGoal"})", "missing field `target`"},
      {R"({"type":"ProgressGoal","target":"1000"})", "invalid type: string \"1000\", expected f64"},
      {R"({"type":"ProgressGoal","target":null})", "invalid type: null, expected f64"},
      {R"({"type":"ProgressGoal","target":true})", "invalid type: boolean `true`, expected f64"},
      {R"("Occurred")",
       "invalid type: string \"Occurred\", expected internally tagged enum ChallengeCondition"},
  };
  check_round_trips<ChallengeCondition>(cases);
  // Through a JSON value the keys are sorted, so target comes before the tag; as text the tag is
  // written first.
  EXPECT_EQ(value_to_text(*to_value(ChallengeCondition{challenge_condition::ProgressGoal{2.5}})),
            R"({"target":2.5,"type":"ProgressGoal"})");
  // JSON has no form for NaN, so the writer puts null, which the reader refuses as a target.
  EXPECT_EQ(*to_text(ChallengeCondition{challenge_condition::ProgressGoal{NAN}}),
            R"({"type":"ProgressGoal","target":null})");
}

TEST(ChallengeRecords, RequirementHoldsAWholeEvent) {
  // Only event and condition are required in the object form; a missing progress or completion
  // time reads as null. The array form needs all four elements, even when the last is null. A
  // completion time may have a space in place of the T and any offset, and is written back in UTC:
  // 12:34:56+02:00 becomes 10:34:56Z. A date without a time, such as 2025-06-01, ends too early
  // for the parser and has a different message from a text that is no date at all.
  const ReadCase cases[] = {
      {R"({"event":{"name":"ActionOpenSettingsFromTray"},"condition":{"type":"Occurred"},"current_progress":0.0,"completed_at":null})",
       nullptr},
      {R"({"event":{"name":"ActionTranscriptionSuccess","payload":"hello"},"condition":{"type":"ProgressGoal","target":1000.0},"current_progress":0.25,"completed_at":"2025-06-01T12:34:56.250Z"})",
       nullptr},
      {R"({"completed_at":"2025-06-01 12:34:56+02:00","condition":["Occurred"],"event":["ActionTranscriptionSuccess","x"]})",
       nullptr,
       R"({"event":{"name":"ActionTranscriptionSuccess","payload":"x"},"condition":{"type":"Occurred"},"current_progress":null,"completed_at":"2025-06-01T10:34:56Z"})"},
      {R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"current_progress":1})",
       nullptr,
       R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"current_progress":1.0,"completed_at":null})"},
      {R"([{"name":"ActionPersona"},{"type":"Occurred"},0.5,null])", nullptr,
       R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"current_progress":0.5,"completed_at":null})"},
      {R"([{"name":"ActionPersona"},{"type":"Occurred"},0.5])",
       "invalid length 3, expected struct ChallengeRequirement with 4 elements"},
      {R"({})", "missing field `event`"},
      {R"({"event":{"name":"ActionPersona"}})", "missing field `condition`"},
      // the event reader's own messages
      {R"({"event":{"name":"ActionTranscriptionSuccess"}})", "missing field `payload`"},
      {R"({"event":{"name":"ActionTranscriptionSuccess","payload":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"event":5})", "invalid type: integer `5`, expected adjacently tagged enum Event"},
      {R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"current_progress":"half"})",
       "invalid type: string \"half\", expected f64"},
      {R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"current_progress":false})",
       "invalid type: boolean `false`, expected f64"},
      {R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"completed_at":"2025-06-01"})",
       "premature end of input"},
      {R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"completed_at":"soon"})",
       "input contains invalid characters"},
      {R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"completed_at":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"("x")", "invalid type: string \"x\", expected struct ChallengeRequirement"},
  };
  check_round_trips<ChallengeRequirement>(cases);

  // Only the start of this message is compared, because the list of event names follows it and
  // would otherwise have to be repeated here.
  auto unknown = from_value<ChallengeRequirement>(
      nlohmann::json::parse(R"({"event":{"name":"ActionNope"},"condition":{"type":"Occurred"}})"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().starts_with("unknown variant `ActionNope`, expected one of "))
      << unknown.error();
}

// Written exactly as the writer would put it, with all four keys in order and 0.0 as a
// floating-point number, so that it can be embedded in larger texts that must come back unchanged.
constexpr const char* kRequirement =
    R"({"event":{"name":"ActionPersona"},"condition":{"type":"Occurred"},"current_progress":0.0,"completed_at":null})";

TEST(ChallengeRecords, ChallengeForms) {
  // The rows below hold only pointers taken with c_str(), so these strings must be named locals
  // that live until check_round_trips has returned. Temporaries would leave the pointers dangling.
  const std::string full = std::string(R"({"id":"ChangePersona","title":"t","description":"d",)") +
                           R"("status":"Completed","requirements":[)" + kRequirement +
                           R"(],"completed_at":"2025-06-01T12:34:56.123456Z"})";
  const std::string open = std::string(R"({"id":"ChangePersona","title":"t","description":"d",)") +
                           R"("status":"InProgress","requirements":[)" + kRequirement +
                           R"(],"completed_at":null})";
  // The keys in reverse, an unknown key x and no completed_at: it must read as the same challenge
  // as open, whose completion time is null.
  const std::string without_time =
      std::string(R"({"requirements":[)") + kRequirement +
      R"(],"status":"InProgress","description":"d","title":"t","id":"ChangePersona","x":1})";
  const std::string six =
      std::string(R"(["ChangePersona","t","d","InProgress",[)") + kRequirement + R"(],null])";
  // completed_at may be missing from the object, but the array form needs its sixth element even
  // so. A bad value ends the read where it is met, before absent members are looked for: the row
  // with the status "completed" reports the unknown variant although title, description and
  // requirements are missing too.
  const ReadCase cases[] = {
      {full.c_str(), nullptr},
      {open.c_str(), nullptr},
      {without_time.c_str(), nullptr, open.c_str()},
      {six.c_str(), nullptr, open.c_str()},
      {R"(["ChangePersona","t","d","InProgress",[]])",
       "invalid length 5, expected struct Challenge with 6 elements"},
      {R"(["ChangePersona","t","d","InProgress",[],null,1])",
       "invalid length 7, expected fewer elements in array"},
      {R"({"title":"t"})", "missing field `id`"},
      {R"({"id":"ChangePersona","description":"d"})", "missing field `title`"},
      {R"({"id":"ChangePersona","title":"t"})", "missing field `description`"},
      {R"({"id":"ChangePersona","title":"t","description":"d"})", "missing field `status`"},
      {R"({"id":"ChangePersona","title":"t","description":"d","status":"Available"})",
       "missing field `requirements`"},
      {R"({"id":"ChangePersona","status":"completed"})",
       "unknown variant `completed`, expected one of `Available`, `InProgress`, `Completed`"},
      {R"({"id":"ChangePersona","requirements":{}})", "invalid type: map, expected a sequence"},
  };
  check_round_trips<Challenge>(cases);
}

TEST(ChallengeRecords, DumpWithoutAListTakesTheCatalogue) {
  // A missing list and an empty one mean different things. {} and [] name no list, so the dump
  // takes the catalogue; {"challenges":[]} and [[]] give an empty list, which is kept as it is.
  // Someone whose stored list is empty therefore does not get the built-in challenges back.
  const auto built_in = default_challenges();
  const std::string one = std::string(R"({"challenges":[{"id":"ChangePersona","title":"t",)") +
                          R"("description":"d","status":"Available","requirements":[)" +
                          kRequirement + R"(],"completed_at":null}]})";
  struct Row {
    const char* json;
    std::size_t count;  // 7: the catalogue
  };
  const Row rows[] = {
      {R"({})", 7}, {R"([])", 7}, {R"({"challenges":[]})", 0}, {R"([[]])", 0}, {one.c_str(), 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto dump = from_value<ChallengeContextDump>(nlohmann::json::parse(row.json));
    ASSERT_TRUE(dump.ok()) << dump.error();
    // The count 7 doubles as the mark for the catalogue, so a row with seven challenges of its own
    // could not be told apart, and the number must follow the catalogue's size.
    if (row.count == 7) {
      EXPECT_EQ(dump->challenges, built_in);
    } else {
      ASSERT_EQ(dump->challenges.size(), row.count);
      EXPECT_EQ(*to_text(*dump), row.count ? one : R"({"challenges":[]})");
    }
  }
  // One element is the list itself; a second is refused even though both are valid lists.
  EXPECT_EQ(from_value<ChallengeContextDump>(nlohmann::json::parse(R"([[],[]])")).error(),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(from_value<ChallengeContextDump>(nlohmann::json::parse(R"(1)")).error(),
            "invalid type: integer `1`, expected struct ChallengeContextDump");
  // A default context starts with no challenges. The catalogue is filled in by the dump's reader,
  // not by this type.
  EXPECT_EQ(*to_text(ChallengeContext{}), R"({"challenges":[]})");
}

TEST(ChallengeCatalogue, SevenChallengesInOrderWithTheirTexts) {
  struct Requirement {
    const char* event;
    double target;  // 0: Occurred
  };
  struct Row {
    ChallengeName id;
    const char* title;
    const char* description;
    std::vector<Requirement> requirements;
  };
  // Rows stand in catalogue order, which is not the order of the names in the reader's messages:
  // CustomizeShortcuts is third here and last there. The marks in double braces, such as
  // {{shortcuts.personas}}, are compared as they stand, so the catalogue must hold them unfilled.
  // MaximizeMinimizeWindow lists the same event twice, as two separate requirements.
  const Row rows[] = {
      {ChallengeName::OpenSettingsFromTray,
       "System Tray Access",
       "Open the settings menu from the system bar.",
       {{"ActionOpenSettingsFromTray", 0}}},
      {ChallengeName::MaximizeMinimizeWindow,
       "Window Management",
       "Learn to maximize and minimize the recording window by clicking "
       "**{{shortcuts.toggle_minimized}}** shortcut for better workspace control.",
       {{"ActionToggleRecordingWindowMinimized", 0}, {"ActionToggleRecordingWindowMinimized", 0}}},
      {ChallengeName::CustomizeShortcuts,
       "Keyboard Customization",
       "Personalize your experience by customizing keyboard shortcuts in settings.",
       {{"ShortcutUpdate", 0}}},
      {ChallengeName::ChangePersona,
       "Personas",
       "Open personas menu by clicking **{{shortcuts.personas}}** shortcut and change persona by "
       "clicking **{{shortcuts.personas}}** shortcut again.",
       {{"ActionPersona", 0}, {"ActionPersonaCycleNext", 0}}},
      {ChallengeName::ChangePersonaByVoice,
       "Voice Control",
       "Master voice control by saying a trigger phrase to change personas. Each persona may have "
       "a unique trigger phrase defined in the personas tab.",
       {{"ActionChangePersonaByVoice", 0}}},
      {ChallengeName::Reach1000WordsDictated,
       "1,000 Words Milestone",
       "Dictate a total of **1,000** words using the app.",
       {{"ActionTranscriptionSuccess", 1000}}},
      {ChallengeName::Reach2000WordsDictated,
       "3,000 Words Milestone",
       "Dictate a total of **3,000** words using the app.",
       {{"ActionTranscriptionSuccess", 3000}}},
  };
  const auto challenges = default_challenges();
  // An assertion and not an expectation, since the loop uses the index of one list to reach into
  // the other. The requirement counts are guarded in the same way below.
  ASSERT_EQ(challenges.size(), std::size(rows));
  for (std::size_t i = 0; i < challenges.size(); ++i) {
    const Challenge& c = challenges[i];
    const Row& row = rows[i];
    SCOPED_TRACE(row.title);
    EXPECT_EQ(c.id, row.id);
    EXPECT_EQ(c.title, row.title);
    EXPECT_EQ(c.description, row.description);
    EXPECT_EQ(c.status, ChallengeStatus::Available);
    EXPECT_EQ(c.completed_at, std::nullopt);
    ASSERT_EQ(c.requirements.size(), row.requirements.size());
    for (std::size_t j = 0; j < c.requirements.size(); ++j) {
      const ChallengeRequirement& r = c.requirements[j];
      EXPECT_EQ(event_name(r.event), row.requirements[j].event);
      const double target = row.requirements[j].target;
      // A target of 0 stands for Occurred, and any other number for a goal of that size: 1000
      // gives ProgressGoal{1000}.
      EXPECT_EQ(r.condition, target ? ChallengeCondition{challenge_condition::ProgressGoal{target}}
                                    : ChallengeCondition{challenge_condition::Occurred{}});
      // Progress starts at a real 0.0 and not at an empty optional, which would be written as
      // null.
      EXPECT_EQ(r.current_progress, std::optional<double>(0.0));
      EXPECT_EQ(r.completed_at, std::nullopt);
    }
  }
  // The payloads that only fill the watched events.
  EXPECT_PRED_FORMAT2(testing::events_equal, challenges[2].requirements[0].event,
                      Event(std::in_place_type<events::ShortcutUpdate>, build_default_shortcuts()));
  EXPECT_PRED_FORMAT2(testing::events_equal, challenges[5].requirements[0].event,
                      Event(std::in_place_type<events::ActionTranscriptionSuccess>, ""));
  // The separate builder must give the same challenge as the third catalogue entry, so a change to
  // one has to reach the other.
  EXPECT_EQ(customize_shortcuts_challenge(), challenges[2]);

  EXPECT_EQ(
      *to_text(challenges[0]),
      R"({"id":"OpenSettingsFromTray","title":"System Tray Access","description":"Open the settings menu from the system bar.","status":"Available","requirements":[{"event":{"name":"ActionOpenSettingsFromTray"},"condition":{"type":"Occurred"},"current_progress":0.0,"completed_at":null}],"completed_at":null})");
  // The stored catalogue reads back whole, the shortcut set inside its event included.
  const ChallengeContextDump dump{challenges};
  // Both routes are tried because they are separate readers: one starts from a JSON value with
  // sorted keys, the other from text in the record's member order.
  auto from_value_form = from_value<ChallengeContextDump>(*to_value(dump));
  ASSERT_TRUE(from_value_form.ok()) << from_value_form.error();
  EXPECT_EQ(*from_value_form, dump);
  auto from_text_form = json::from_text<ChallengeContextDump>(*to_text(dump));
  ASSERT_TRUE(from_text_form.ok()) << from_text_form.error();
  EXPECT_EQ(*from_text_form, dump);
}

}  // namespace
}  // namespace dravik
