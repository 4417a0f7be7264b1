// History entries from the conversation's reports, deletions with their recordings, and posting
// under the state lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "history/history_world.h"
#include "support/store_support.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<ConversationMessage>;

TEST_F(HistoryTest, ReportsCreateThenReplaceOneEntry) {
  const Persona writer = persona_named("p1", "Writer");
  // Nothing to keep: no entry, no change.
  post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt, {}});
  // A system prompt alone is nothing to keep either, since it is left out of an entry: no entry is
  // made and no patch is sent.
  post_and_settle(events::ActionUpdateOrCreateHistory{writer, {text("system", "prompt")}});
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(patches().empty());

  const Messages first = {text("system", "prompt"), text("user", "hi"), text("assistant", "hello")};
  // The first report with a real message creates the entry, takes the persona's name and the
  // current model, makes the entry the current one and asks for a title.
  post_and_settle(events::ActionUpdateOrCreateHistory{writer, first});
  auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  const History& entry = list[0];
  EXPECT_EQ(entry.id.size(), 36u);
  EXPECT_EQ(entry.title, std::nullopt);
  EXPECT_EQ(entry.persona_name, "Writer");
  EXPECT_EQ(entry.model_name, "gpt-4.1-mini");
  EXPECT_EQ(std::vector<ConversationMessage>(entry.conversation.begin(), entry.conversation.end()),
            (Messages{first[1], first[2]}));
  EXPECT_EQ(get_state().history_context.current_history_id, entry.id);
  EXPECT_EQ(get_state().history_context.last_persona, (PersonaHistory{"p1", "Writer"}));
  EXPECT_EQ(title_requests_posted(), 1u);
  auto ops = patches();
  EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [](const PatchOperation& op) {
    return op.path == "/history_context/current_history_id";
  }));

  // A longer report replaces the messages; a "System" message stays; no second title.
  Messages second = first;
  // The role is compared with its letter case, so "System" is not taken for the system prompt and
  // stays: user, assistant and System make the three messages counted below.
  second.push_back(text("System", "kept"));
  post_and_settle(events::ActionUpdateOrCreateHistory{persona_named("p2", "Other"), second});
  post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt, second});
  list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].conversation.size(), 3u);
  EXPECT_EQ(list[0].persona_name, "Other") << "a report with a persona names it";
  // Updating an entry leaves last_persona alone: the report from p2 changed the entry's persona
  // name, while this still holds p1 from the report that created the entry.
  EXPECT_EQ(get_state().history_context.last_persona, (PersonaHistory{"p1", "Writer"}));
  EXPECT_EQ(title_requests_posted(), 1u);
  EXPECT_EQ(
      count_log_lines("Updated history entry " + list[0].id + ", conversation has 3 messages"), 2);

  // A new conversation: a second entry, without a persona; last_persona stays.
  update_state([](AppStateContext& s) { s.history_context.current_history_id.reset(); });
  post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt, {text("user", "again")}});
  list = entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].persona_name, std::nullopt);
  EXPECT_EQ(list[0].conversation.size(), 3u);
  EXPECT_EQ(get_state().history_context.last_persona, (PersonaHistory{"p1", "Writer"}));
  EXPECT_EQ(title_requests_posted(), 2u);
  EXPECT_TRUE(listener_errors().empty());
}

TEST_F(HistoryTest, AMissingEntryOrModel) {
  update_state([](AppStateContext& s) { s.history_context.current_history_id = "gone"; });
  // A current id that leads to no entry is not an error: it is logged and a new entry is created,
  // which becomes the current one, as the update below shows.
  post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt, {text("user", "hi")}});
  EXPECT_EQ(count_log_lines("History entry with ID gone not found, creating new one"), 1);
  ASSERT_EQ(entries().size(), 1u);

  // Without a model the current entry still updates, but no new one is made.
  update_state([](AppStateContext& s) { s.conversation_model.reset(); });
  post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt,
                                                      {text("user", "hi"), text("user", "more")}});
  EXPECT_EQ(entries()[0].conversation.size(), 2u);
  update_state([](AppStateContext& s) { s.history_context.current_history_id.reset(); });
  (void)patches();
  post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt, {text("user", "hi")}});
  EXPECT_EQ(entries().size(), 1u);
  // The model is needed only to create an entry, so its absence is reported here and not by the
  // update above. The empty patch list shows that the state was left as it was.
  EXPECT_EQ(listener_errors(), std::vector<std::string>{"Failed to get conversation model"});
  EXPECT_TRUE(patches().empty());
}

// Creates its folder and small files in it. It does not remove them; the test deletes their common
// parent folder at the end.
class Recordings {
 public:
  explicit Recordings(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
  }
  std::string make(const std::string& name) {
    const fs::path path = folder_ / name;
    std::ofstream(path) << "RIFF";
    return path.string();
  }
  fs::path folder_;
};

TEST_F(HistoryTest, DeletingRemovesTheEntryAndTheRecordingsOnlyItNames) {
  const fs::path cache =
      fs::temp_directory_path() / ("dravik-history-" + std::to_string(::getpid()));
  Recordings ours(cache / "audio");
  Recordings elsewhere(cache / "elsewhere");
  history::install_history({.recordings_folder = cache / "audio"});
  const std::string alone = ours.make("recording_1.wav");
  // No message names this file or the next one; they are found through the recording's name and
  // must go together with recording_1.wav.
  const std::string alone_output = ours.make("recording_1_output.wav");
  const std::string alone_mixed = ours.make("recording_1_combined.wav");
  const std::string shared = ours.make("recording_2.wav");
  const std::string open = ours.make("recording_3.wav");
  const std::string outside = elsewhere.make("recording_4.wav");
  const std::string not_ours = ours.make("notes.wav");

  auto entry = [](std::string id, Messages messages) {
    return History{std::move(id),
                   std::nullopt,
                   std::nullopt,
                   "m",
                   SharedList<ConversationMessage>(std::move(messages)),
                   utc_now()};
  };
  // Entry a names five files, but only recording_1.wav meets every condition for deletion: no
  // other entry and no open conversation names it, it lies in the installed folder, and its name
  // is that of a recording. Two entries share the id c to show that deletion takes all entries
  // with an id.
  update_state([&](AppStateContext& s) {
    s.history_context.history = SharedList<History>(std::vector<History>{
        entry("a", {text("user", "1", alone), text("user", "2", shared), text("user", "3", open),
                    text("user", "4", outside), text("user", "5", not_ours)}),
        entry("b", {text("user", "2", shared)}), entry("c", {text("user", "x")}),
        entry("c", {text("user", "twin")})});
    s.history_context.current_history_id = "c";
    s.conversation_context.conversation =
        SharedList<ConversationMessage>(Messages{text("user", "3", open)});
  });
  (void)patches();

  post_and_settle(events::ActionDeleteHistory{"a"});
  EXPECT_EQ(entries().size(), 3u);
  EXPECT_FALSE(fs::exists(alone));
  EXPECT_FALSE(fs::exists(alone_output));
  EXPECT_FALSE(fs::exists(alone_mixed));
  EXPECT_TRUE(fs::exists(shared)) << "another entry names it";
  EXPECT_TRUE(fs::exists(open)) << "the open conversation names it";
  EXPECT_TRUE(fs::exists(outside)) << "not in our folder";
  EXPECT_TRUE(fs::exists(not_ours)) << "not a recording of ours";
  EXPECT_EQ(get_state().history_context.current_history_id, "c") << "not the current entry";
  // Entry a stood at index 0, and its deletion is sent as a single removal, not as a new copy of
  // the list.
  const auto ops = patches();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].op, PatchOp::Remove);
  EXPECT_EQ(ops[0].path, "/history_context/history/0");

  post_and_settle(events::ActionDeleteHistory{"a"});
  EXPECT_EQ(listener_errors(), std::vector<std::string>{"Failed to find history"});
  post_and_settle(events::ActionDeleteHistory{"c"});
  EXPECT_EQ(entries().size(), 1u) << "both entries with the id go";
  EXPECT_EQ(get_state().history_context.current_history_id, std::nullopt);

  post_and_settle(events::ActionClearHistory{});
  EXPECT_TRUE(entries().empty());
  // With entry b cleared, no entry names recording_2.wav any longer, so it goes now;
  // recording_3.wav stays while the open conversation names it.
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_TRUE(fs::exists(open));
  post_and_settle(events::ActionUpdateOrCreateHistory{std::nullopt, {text("user", "after")}});
  EXPECT_EQ(entries().size(), 1u);
  // Deleting c had already reset the current id, so the new report makes its entry without first
  // looking for one that is gone.
  EXPECT_EQ(count_log_lines("not found, creating new one"), 0);
  fs::remove_all(cache);
}

// A listener that needs the state lock is running while another thread holds that lock and
// posts: posting must need neither the state lock nor anything the delivery holds.
TEST_F(HistoryTest, PostingUnderTheStateLockNeverWaitsForIt) {
  std::promise<void> entered;
  std::atomic<bool> first = true;
  // The listener stays registered after the test, so it must not capture locals. It calls through
  // this static instead, which is cleared at the end so that a later event cannot reach variables
  // that are gone.
  static std::function<void()> on_probe;
  on_probe = [&] {
    // A promise can be fulfilled only once and a second set_value() throws, so only the first of
    // the probes does it.
    if (first.exchange(false)) entered.set_value();
    (void)get_state();
  };
  // Keeps a repeated run in the same process from registering the listener a second time.
  static bool added = false;
  if (!added) {
    added = true;
    add_listener("needs_state", [](const Event& event, AppHandle&) -> Status {
      auto* e = std::get_if<events::ActionRemoveError>(&event);
      if (e != nullptr && e->value == "probe" && on_probe) on_probe();
      return Ok{};
    });
  }
  // The posting runs on another thread so that this one can watch it and report a deadlock as a
  // failed wait after 20 seconds.
  auto done = std::async(std::launch::async, [&] {
    update_state([&](AppStateContext& state) {
      ASSERT_TRUE(send_event(events::ActionRemoveError{"probe"}).ok());
      // Waiting with the lock held makes sure that the listener has begun its probe and will block
      // in get_state(). The 50 posts that follow must then succeed while the delivery is stuck.
      ASSERT_EQ(
          entered.get_future().wait_for(std::chrono::seconds(20)),
          std::future_status::ready);  // the delivery now waits for the lock this thread holds
      state.conversation_model = "m";
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(send_event(events::ActionRemoveError{"probe"}).ok());
      }
    });
    // The history listener posts under the lock too.
    EXPECT_TRUE(history::update_or_create_history(std::nullopt, {text("user", "hi")}).ok());
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deadlock";
  settle();
  std::size_t probes = 0;
  for (const Event& e : delivered()) {
    auto* t = std::get_if<events::ActionRemoveError>(&e);
    probes += t != nullptr && t->value == "probe";
  }
  // One post before the wait and 50 after it: none is lost or delivered twice.
  EXPECT_EQ(probes, 51u);
  EXPECT_EQ(title_requests_posted(), 1u);
  on_probe = nullptr;
}

}  // namespace
}  // namespace dravik::testing
