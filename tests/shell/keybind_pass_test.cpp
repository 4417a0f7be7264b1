// The keybind processor's pass against the fake grab layer: shortcut changes and the register
// and unregister calls they cause.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/modules.h"
#include "shell/shortcuts_listener.h"
#include "shortcut_sets.h"
#include "support/fake_global_keys.h"
#include "support/log_capture.h"

namespace dravik {
namespace {

using platform::FakeGlobalKeys;
using platform::GrabCallKind;
using ::testing::ElementsAreArray;
using testing::factory_with;
using testing::parse_shortcut;
using ::testing::UnorderedElementsAreArray;
using Keys = std::vector<std::string>;

// "+CONTROL+SPACE" for a register call, "-ESCAPE" for an unregister call.
std::vector<std::string> calls_of(const FakeGlobalKeys& keys) {
  // Keeps the order of the calls, so a test can check that a release comes before the grab that
  // follows it.
  std::vector<std::string> out;
  for (const auto& call : keys.calls()) {
    out.push_back((call.kind == GrabCallKind::Register ? "+" : "-") +
                  platform::describe_shortcut(call.shortcut));
  }
  return out;
}

std::vector<std::string> registered_of(const FakeGlobalKeys& keys) {
  std::vector<std::string> out;
  for (const auto& s : keys.registered()) out.push_back(platform::describe_shortcut(s));
  return out;
}

// The order is that of the register calls in a first pass with the close shortcut held, which the
// first test compares element by element. The later tests derive their expected sets from this
// list.
const std::vector<std::string> kFactoryGrabs = {
    "CONTROL+SPACE",   "CONTROL+M",       "CONTROL+ALT+SPACE", "ESCAPE",
    "CONTROL+SHIFT+S", "CONTROL+SHIFT+C", "CONTROL+SHIFT+L"};

TEST(KeybindPass, TheFirstPassRegistersTheFactorySetInPassOrder) {
  FakeGlobalKeys keys;
  KeybindProcessor processor;
  ASSERT_TRUE(
      register_global_shortcuts(processor, build_default_shortcuts(), CloseGrab::Held, keys).ok());
  // A fresh processor has no earlier grabs to give up, so the expected calls are registrations
  // with no release among them.
  std::vector<std::string> expected;
  for (const auto& text : kFactoryGrabs) expected.push_back("+" + text);
  EXPECT_THAT(calls_of(keys), ElementsAreArray(expected));
  EXPECT_THAT(registered_of(keys), ElementsAreArray(kFactoryGrabs));
  for (std::size_t i = 0; i < kShortcutFields.size(); ++i) {
    ASSERT_TRUE(processor.entries[i].has_value()) << kShortcutFields[i].name;
  }
  // The entries follow kShortcutFields and not the order of the pass: Escape is the second entry
  // here but the fourth grab in kFactoryGrabs.
  EXPECT_EQ(processor.entries[0]->accelerator, "CONTROL+SPACE");
  EXPECT_EQ(processor.entries[1]->accelerator, "ESCAPE");
}

// One pass of the processor with the shortcuts it is given. The steps of a case share one
// processor and one fake, so what a step leaves behind is where the next one starts.
struct Step {
  Shortcuts shortcuts;
  // Applied to the fake before this step's pass.
  std::function<void(FakeGlobalKeys&)> before = nullptr;
  const char* error = nullptr;  // the pass's error, or success
};

struct PassCase {
  const char* name;
  std::vector<Step> steps;  // passes after the first pass over the factory set
  // Calls made by the steps alone; those of the first pass are cleared before the steps run.
  std::vector<std::string> calls;
  std::vector<std::string> registered;   // what is grabbed after the last step
  std::vector<std::string> logged = {};  // every line the steps logged
};

TEST(KeybindPass, ChangesTable) {
  // The list is taken by value, so kFactoryGrabs itself stays as it is. The two helpers nest:
  // without() takes out the combinations given up, with() appends the new ones.
  auto without = [](std::vector<std::string> texts, const std::vector<std::string>& gone) {
    for (const auto& g : gone) std::erase(texts, g);
    return texts;
  };
  auto with = [](std::vector<std::string> texts, const std::vector<std::string>& added) {
    texts.insert(texts.end(), added.begin(), added.end());
    return texts;
  };
  // A changed shortcut gives up its old combination and then takes the new one, before the next
  // shortcut is handled. A release is left out while another shortcut uses the combination. In the
  // swap, recording lets go of CONTROL+SPACE and takes CONTROL+M; when toggle_minimized then moves
  // away from CONTROL+M, recording already uses it, so there is no "-CONTROL+M", just
  // "+CONTROL+SPACE".
  const PassCase cases[] = {
      {"the same set again", {{build_default_shortcuts()}}, {}, kFactoryGrabs},
      {"only the letter case changes",
       {{factory_with(
           {{&Shortcuts::recording, {"control", "SPACE"}}, {&Shortcuts::close, {"escape"}}})}},
       {},
       kFactoryGrabs},
      {"Meta is registered as Super",
       {{factory_with({{&Shortcuts::recording, {"Meta", "K"}}})}},
       {"-CONTROL+SPACE", "+SUPER+K"},
       with(without(kFactoryGrabs, {"CONTROL+SPACE"}), {"SUPER+K"})},
      {"an emptied list is released and skipped, the shortcuts after it still change",
       {{factory_with(
           {{&Shortcuts::close, {}}, {&Shortcuts::screenshot, {"Control", "Shift", "X"}}})}},
       {"-ESCAPE", "-CONTROL+SHIFT+S", "+CONTROL+SHIFT+X"},
       with(without(kFactoryGrabs, {"ESCAPE", "CONTROL+SHIFT+S"}), {"CONTROL+SHIFT+X"}),
       {"warning The close shortcut is not registered: invalid shortcut ``: no keys"}},
      {"an unknown key name is logged once, however many passes follow",
       {{factory_with({{&Shortcuts::recording, {"Control", "Hyper"}}})},
        {factory_with({{&Shortcuts::recording, {"Control", "Hyper"}}})},
        {factory_with({{&Shortcuts::recording, {"Control", "Hyper"}},
                       {&Shortcuts::toggle_minimized, {"Control", "N"}}})}},
       {"-CONTROL+SPACE", "-CONTROL+M", "+CONTROL+N"},
       with(without(kFactoryGrabs, {"CONTROL+SPACE", "CONTROL+M"}), {"CONTROL+N"}),
       {"warning The recording shortcut is not registered: invalid shortcut `CONTROL+HYPER`: "
        "unknown key HYPER"}},
      {"an unreadable list mended later is registered",
       {{factory_with({{&Shortcuts::personas, {"Space", "Control"}}})},
        {build_default_shortcuts()}},
       {"-CONTROL+ALT+SPACE", "+CONTROL+ALT+SPACE"},
       kFactoryGrabs,
       {"warning The personas shortcut is not registered: invalid shortcut `SPACE+CONTROL`: "
        "modifier CONTROL after the main key SPACE"}},
      {"two shortcuts share a combination: changing one keeps the other's grab",
       {{factory_with({{&Shortcuts::copy_text, {"Control", "Shift", "S"}}})},
        {factory_with({{&Shortcuts::copy_text, {"Control", "Shift", "S"}},
                       {&Shortcuts::screenshot, {"Control", "Shift", "X"}}})}},
       {"-CONTROL+SHIFT+C", "+CONTROL+SHIFT+S", "+CONTROL+SHIFT+X"},
       with(without(kFactoryGrabs, {"CONTROL+SHIFT+C"}), {"CONTROL+SHIFT+X"})},
      {"the last of the sharing shortcuts to move releases the combination",
       {{factory_with({{&Shortcuts::copy_text, {"Control", "Shift", "S"}}})},
        {factory_with({{&Shortcuts::copy_text, {"Control", "Shift", "S"}},
                       {&Shortcuts::screenshot, {"Control", "Shift", "X"}}})},
        {factory_with({{&Shortcuts::copy_text, {"Control", "Shift", "Y"}},
                       {&Shortcuts::screenshot, {"Control", "Shift", "X"}}})}},
       {"-CONTROL+SHIFT+C", "+CONTROL+SHIFT+S", "+CONTROL+SHIFT+X", "-CONTROL+SHIFT+S",
        "+CONTROL+SHIFT+Y"},
       with(without(kFactoryGrabs, {"CONTROL+SHIFT+C", "CONTROL+SHIFT+S"}),
            {"CONTROL+SHIFT+X", "CONTROL+SHIFT+Y"})},
      {"two shortcuts swap their combinations",
       {{factory_with({{&Shortcuts::recording, {"Control", "M"}},
                       {&Shortcuts::toggle_minimized, {"Control", "Space"}}})}},
       {"-CONTROL+SPACE", "+CONTROL+M", "+CONTROL+SPACE"},
       kFactoryGrabs},
      {"a combination another program holds is refused, logged and not tried again",
       {{factory_with({{&Shortcuts::screenshot, {"Control", "Shift", "X"}}}),
         [](FakeGlobalKeys& k) { k.take_by_other_program(parse_shortcut("CONTROL+SHIFT+X")); }},
        {factory_with({{&Shortcuts::screenshot, {"Control", "Shift", "X"}}})},
        {build_default_shortcuts()}},
       {"-CONTROL+SHIFT+S", "+CONTROL+SHIFT+X", "-CONTROL+SHIFT+X", "+CONTROL+SHIFT+S"},
       kFactoryGrabs,
       {"warning The screenshot shortcut CONTROL+SHIFT+X is not registered: Global shortcut "
        "CONTROL+SHIFT+X is taken by another program"}},
      {"a failed release ends the pass and is tried again on the next one",
       {{factory_with({{&Shortcuts::recording, {"F8"}}, {&Shortcuts::toggle_minimized, {"F9"}}}),
         [](FakeGlobalKeys& k) { k.set_unregister_error("the grab could not be released"); },
         "the grab could not be released"},
        {factory_with({{&Shortcuts::recording, {"F8"}}, {&Shortcuts::toggle_minimized, {"F9"}}}),
         [](FakeGlobalKeys& k) { k.set_unregister_error(std::nullopt); }}},
       {"-CONTROL+SPACE", "-CONTROL+SPACE", "+F8", "-CONTROL+M", "+F9"},
       with(without(kFactoryGrabs, {"CONTROL+SPACE", "CONTROL+M"}), {"F8", "F9"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake and a new processor for each case, so neither grabs nor remembered failures pass
    // from one row to the next.
    FakeGlobalKeys keys;
    KeybindProcessor processor;
    ASSERT_TRUE(
        register_global_shortcuts(processor, build_default_shortcuts(), CloseGrab::Held, keys)
            .ok());
    // Drops the registrations of the first pass, so that "the same set again" can expect an empty
    // list of calls.
    keys.clear_calls();
    // Capturing starts after the first pass and covers the steps of the case together. That is how
    // the row with an unknown key shows one warning over three passes.
    testing::LogCapture log(shortcuts_log());
    for (const auto& step : c.steps) {
      // The fake is changed between passes, for example to let another program take
      // CONTROL+SHIFT+X before the screenshot shortcut asks for it.
      if (step.before) step.before(keys);
      Status result = register_global_shortcuts(processor, step.shortcuts, CloseGrab::Held, keys);
      // The failed release shows why the error matters: the first step stops at "-CONTROL+SPACE",
      // with neither F8 nor F9 tried. The second step repeats that release and then goes on with
      // "+F8", "-CONTROL+M", "+F9", so the old grab was still remembered.
      if (step.error) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), step.error);
      } else {
        EXPECT_TRUE(result.ok()) << result.error();
      }
    }
    // Order counts here. A refused combination is a call too: in the row where another program
    // holds CONTROL+SHIFT+X, the "+" appears once although two steps ask for it, and going back to
    // the factory set still makes a "-" for it before "+CONTROL+SHIFT+S".
    EXPECT_THAT(calls_of(keys), ElementsAreArray(c.calls));
    // Compared in any order, since with() appends its additions at the end, wherever the grab was
    // made in the pass.
    EXPECT_THAT(registered_of(keys), UnorderedElementsAreArray(c.registered));
    EXPECT_THAT(log.lines(), ElementsAreArray(c.logged));
  }
}

// A lone Escape is every program's key: the close shortcut holds it only while the recorder
// shows a dictation or an answer under way.
TEST(KeybindPass, TheCloseShortcutIsHeldOnlyWhileTheRecorderShowsADictation) {
  using recording_window_state::Closed;
  using recording_window_state::Open;
  // The first half of the test checks the rule alone, from application state to CloseGrab, without
  // a processor or a fake.
  struct StateCase {
    RecordingWindowState recorder;
    ConversationState conversation;
    CloseGrab grab;
  };
  const Open shown{RecordingWindowMode::Recording};
  // Two things must hold at once: the recorder is open, and the conversation is listening,
  // transcribing or transforming. The closed rows show that a busy conversation is not enough, the
  // Idle and Error rows that an open recorder is not. The last row shows that Persona mode holds
  // the key as well.
  const StateCase states[] = {
      {Closed{}, ConversationState::Idle, CloseGrab::Released},
      {Closed{}, ConversationState::Listening, CloseGrab::Released},
      {Closed{}, ConversationState::Transforming, CloseGrab::Released},
      {shown, ConversationState::Idle, CloseGrab::Released},
      {shown, ConversationState::Error, CloseGrab::Released},
      {shown, ConversationState::Listening, CloseGrab::Held},
      {shown, ConversationState::Transcribing, CloseGrab::Held},
      {shown, ConversationState::Transforming, CloseGrab::Held},
      {Open{RecordingWindowMode::Persona}, ConversationState::Listening, CloseGrab::Held},
  };
  for (const auto& c : states) {
    AppStateContext state;
    state.recording_window_context.state = c.recorder;
    state.conversation_context.state = c.conversation;
    // The enum and the variant have no readable printed form here, so the message spells out which
    // row failed.
    EXPECT_EQ(close_grab_for(state), c.grab)
        << "recorder open " << std::holds_alternative<Open>(c.recorder) << ", conversation "
        << static_cast<int>(c.conversation);
  }

  // The second half feeds a sequence of CloseGrab values to the pass while the shortcuts stay the
  // same, so the calls seen come from the grab state alone.
  struct GrabCase {
    const char* name;
    Shortcuts shortcuts;
    // The first value is used for the opening pass, whose calls are not counted, so the list must
    // not be empty.
    std::vector<CloseGrab> passes;
    std::vector<std::string> calls;
    std::vector<std::string> registered;  // after the last pass
  };
  const auto factory = build_default_shortcuts();
  const auto held = CloseGrab::Held;
  const auto released = CloseGrab::Released;
  // What remains grabbed when the close shortcut is released and no other shortcut uses Escape.
  auto without_escape = kFactoryGrabs;
  std::erase(without_escape, "ESCAPE");
  // In the second row the opening pass leaves Escape free, the first held pass makes "+ESCAPE",
  // the second held pass makes no call, and the release makes "-ESCAPE". In the third row
  // copy_text also uses Escape, so releasing the close shortcut makes no call, and holding it
  // again makes the one "+ESCAPE".
  const GrabCase cases[] = {
      {"idle from the start: never grabbed", factory, {released, released}, {}, without_escape},
      {"a dictation grabs it, its end releases it",
       factory,
       {released, held, held, released},
       {"+ESCAPE", "-ESCAPE"},
       without_escape},
      // Registered again on the way back, which the set of grabs already holds.
      {"a shortcut sharing the combination keeps its grab",
       factory_with({{&Shortcuts::copy_text, {"Escape"}}}),
       {held, released, held},
       {"+ESCAPE"},
       {"CONTROL+SPACE", "CONTROL+M", "CONTROL+ALT+SPACE", "ESCAPE", "CONTROL+SHIFT+S",
        "CONTROL+SHIFT+L"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGlobalKeys keys;
    KeybindProcessor processor;
    ASSERT_TRUE(register_global_shortcuts(processor, c.shortcuts, c.passes.front(), keys).ok());
    // The opening pass is judged by the registered set instead: in the first row Escape must be
    // missing there, although the calls of that pass are gone.
    keys.clear_calls();
    // Starts at 1 because passes.front() has been used above.
    for (std::size_t i = 1; i < c.passes.size(); ++i) {
      ASSERT_TRUE(register_global_shortcuts(processor, c.shortcuts, c.passes[i], keys).ok());
    }
    EXPECT_THAT(calls_of(keys), ElementsAreArray(c.calls));
    EXPECT_THAT(registered_of(keys), UnorderedElementsAreArray(c.registered));
  }
}

}  // namespace
}  // namespace dravik
