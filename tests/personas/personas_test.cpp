// The persona list's operations as the interface asks for them, through the processor, and the
// built-in list the state loads with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "personas/personas_listener.h"
#include "state/state_persistence.h"
#include "state/store.h"
#include "support/listener_world.h"
#include "support/store_support.h"

namespace dravik::testing {
namespace {

class PersonasTest : public ListenerTest {
 protected:
  // Only the personas listener is registered, so errors and patches seen in these tests come from
  // it.
  static void SetUpTestSuite() { start({{"personas", personas::handle_personas_event}}); }

  static std::vector<Persona> personas() { return get_state().personas_context.personas; }
};

// The description "d" comes before the prompt "p" here, while Persona takes them the other way
// round, so the expected value below lists "p" first.
NewPersona new_persona(std::string name, std::string icon = "book") {
  return NewPersona{std::move(name),           "d", "p", "hey writer", true, std::move(icon), true,
                    {PersonaExample{"q", "a"}}};
}

Persona persona_with(std::string id, std::string name) {
  Persona p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

// The length is checked first, which keeps the fixed indices in range. Hex digits must be lower
// case, and the 4 at index 14 is the version.
bool is_uuid_v4(const std::string& id) {
  return id.size() == 36 && id[8] == '-' && id[13] == '-' && id[14] == '4' && id[18] == '-' &&
         id[23] == '-' && std::all_of(id.begin(), id.end(), [](unsigned char c) {
           return c == '-' || (std::isxdigit(c) && !std::isupper(c));
         });
}

TEST_F(PersonasTest, AddAndDuplicateAppendWithNewIds) {
  const std::vector<Persona> builtins = personas();
  post_and_settle(events::ActionAddPersona{new_persona("Writer")});
  post_and_settle(events::ActionAddPersona{new_persona("Writer")});
  post_and_settle(events::ActionAddPersona{new_persona("Blank", "")});
  auto list = personas();
  ASSERT_EQ(list.size(), builtins.size() + 3);
  // The five built-in personas have the indices 0 to 4, so the additions are at 5, 6 and 7. The
  // two of the same name are both kept and differ only in their id.
  const Persona& first = list[5];
  const Persona& second = list[6];
  EXPECT_TRUE(is_uuid_v4(first.id)) << first.id;
  EXPECT_NE(first.id, second.id);
  Persona expected{
      first.id, "Writer", "p", "d", "hey writer", true, "book", true, {PersonaExample{"q", "a"}}};
  EXPECT_EQ(first, expected);
  expected.id = second.id;
  EXPECT_EQ(second, expected);
  EXPECT_EQ(list[7].icon, std::optional<std::string>("")) << "an empty icon stays an icon";

  // Duplicates: of a listed persona, of its copy, and of one that is not listed.
  const Persona note = list[3];
  post_and_settle(events::ActionDuplicatePersona{note});
  // The last entry is the copy just made; duplicating it shows that the suffix is added again and
  // not recognised.
  Persona copy = personas().back();
  post_and_settle(events::ActionDuplicatePersona{copy});
  // The copy is made from the persona in the event, not looked up by id, so one that is not in the
  // list can be duplicated as well.
  Persona outsider = persona_with("not-listed", "Outsider");
  outsider.icon.reset();
  post_and_settle(events::ActionDuplicatePersona{outsider});
  list = personas();
  ASSERT_EQ(list.size(), builtins.size() + 6);
  EXPECT_EQ(list[8].name, "Note (Copy)");
  EXPECT_EQ(list[9].name, "Note (Copy) (Copy)");
  EXPECT_EQ(list[10].name, "Outsider (Copy)");
  EXPECT_EQ(list[10].icon, std::nullopt) << "a copy without an icon has none";
  // Giving the copy the original's id and name lets one comparison cover all the other fields,
  // including any added later.
  Persona same = list[8];
  same.id = note.id;
  same.name = note.name;
  EXPECT_EQ(same, note) << "every other field is copied";
  EXPECT_TRUE(is_uuid_v4(list[8].id));
  EXPECT_NE(list[8].id, note.id);
  EXPECT_TRUE(listener_errors().empty());
  EXPECT_EQ(get_state().default_personas_context.personas, default_personas());
}

TEST_F(PersonasTest, UpdateAndDeleteByExactId) {
  update_state([](AppStateContext& s) {
    // Two entries share the id "b", which shows that an update or a deletion takes the first match
    // and leaves the other.
    s.personas_context.personas = {persona_with("a", "A"), persona_with("b", "B"),
                                   persona_with("b", "B twin"), persona_with("c", "C")};
    s.active_persona = persona_with("b", "B");
  });
  (void)patches();
  struct Row {
    const char* name;
    Event event;
    std::vector<std::string> names;  // the list afterwards
    std::optional<std::string> error;
  };
  Persona renamed = persona_with("b", "B renamed");
  renamed.examples = {PersonaExample{"q", "a"}};
  // The rows build on each other: each starts from the list the one before left, so their order
  // matters. The second deletion of "b" reaches the twin because the first entry is gone by then.
  const std::vector<Row> rows = {
      {"update the first of two with the id",
       events::ActionUpdatePersona{renamed},
       {"A", "B renamed", "B twin", "C"},
       std::nullopt},
      {"update with an id of another case",
       events::ActionUpdatePersona{persona_with("A", "x")},
       {"A", "B renamed", "B twin", "C"},
       "Failed to find persona"},
      {"delete an unknown id",
       events::ActionDeletePersona{"z"},
       {"A", "B renamed", "B twin", "C"},
       "Failed to find persona"},
      {"delete the first of two with the id",
       events::ActionDeletePersona{"b"},
       {"A", "B twin", "C"},
       std::nullopt},
      {"delete the middle one", events::ActionDeletePersona{"b"}, {"A", "C"}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Errors are read from the log, so the lines of the row before must go first.
    clear_log_lines();
    const std::vector<Persona> before = personas();
    post_and_settle(row.event);
    std::vector<std::string> names;
    for (const auto& p : personas()) names.push_back(p.name);
    EXPECT_EQ(names, row.names);
    // Taken in each row, also in the refused ones, so that a patch is counted for the row that
    // caused it.
    const auto ops = patches();
    if (row.error) {
      EXPECT_EQ(listener_errors(), std::vector<std::string>{*row.error});
      EXPECT_EQ(personas(), before);
      EXPECT_TRUE(ops.empty());
    } else {
      EXPECT_TRUE(listener_errors().empty());
      ASSERT_FALSE(ops.empty()) << "the change reaches the subscriber";
      // Searching backwards from index 0 can only match at the start, so this is a prefix test:
      // /personas_context/personas/1 passes, a path under active_persona does not.
      for (const auto& op : ops)
        EXPECT_EQ(op.path.rfind("/personas_context/personas", 0), 0u) << op.path;
    }
  }
  EXPECT_EQ(personas()[0], persona_with("a", "A"));
  // The active persona is a copy of its own in the state. Neither the renaming nor the deletion of
  // "b" in the list reaches it.
  EXPECT_EQ(get_state().active_persona, persona_with("b", "B"))
      << "the active copy stays as it was";
  EXPECT_EQ(get_state().default_personas_context.personas, default_personas());
}

TEST_F(PersonasTest, AnAdditionIsOnePatchOfTheNewPersona) {
  (void)patches();
  post_and_settle(events::ActionAddPersona{new_persona("Writer")});
  const auto ops = patches();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].op, PatchOp::Add);
  // Index 5 is the place after the built-in five. The subscriber gets just the new entry, not the
  // whole list again.
  EXPECT_EQ(ops[0].path, "/personas_context/personas/5");
  EXPECT_EQ(ops[0].value["name"], "Writer");
}

// A stored list that is present but empty stays empty; the built-in list is filled at every load.
TEST_F(PersonasTest, AnEmptyStoredListStaysEmpty) {
  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "empty list" : "no personas key");
    // Starts from a complete default dump and changes only the one key, so nothing else in the
    // stored state can explain the result.
    auto value = *app_state_context_dump_to_json(
        to_state_dump(default_app_state_context(), CredentialKey{}));
    if (with_key) {
      value["personas_context"]["personas"] = nlohmann::json::array();
    } else {
      value["personas_context"].erase("personas");
    }
    auto read = app_state_context_dump_from_json(std::move(value));
    ASSERT_TRUE(read) << read.error();
    const AppStateContext state = restore_state_from_dump(std::move(*read), std::nullopt);
    // An empty array is a stored choice and gives no personas, while a missing key falls back to
    // the five built-in ones.
    EXPECT_EQ(state.personas_context.personas.size(), with_key ? 0u : 5u);
    EXPECT_EQ(state.default_personas_context.personas, default_personas());
  }
}

}  // namespace
}  // namespace dravik::testing
