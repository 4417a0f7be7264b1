#include "state/state.h"
#include "state/app_state_json.h"
#include "state/state_subscription.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "state/state_diff.h"
#include "state/state_persistence.h"
#include "state_samples.h"
#include "support/small_disk.h"
#include "support/store_support.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;
using Clock = std::chrono::steady_clock;
using testing::value_of;

// Closes the subscription when a test waits too long for a patch, so a
// missing patch fails the test instead of hanging it.
class Receiver {
 public:
  explicit Receiver(std::unique_ptr<StateSubscription> subscription)
      : subscription_(std::move(subscription)) {}

  std::optional<std::vector<PatchOperation>> next_patch(std::chrono::milliseconds within = 10s) {
    auto message = next(within);
    if (!message) return std::nullopt;
    auto* patch = std::get_if<app_state_message::Patch>(&*message);
    EXPECT_NE(patch, nullptr) << "only patches follow the subscription";
    if (!patch) return std::nullopt;
    return patch->operations;
  }

  std::optional<AppStateMessage> next(std::chrono::milliseconds within = 10s) {
    std::atomic<bool> done = false;
    std::thread watchdog([&] {
      auto until = Clock::now() + within;
      while (!done && Clock::now() < until) std::this_thread::sleep_for(1ms);
      if (!done) subscription_->close();
    });
    auto message = subscription_->next();
    done = true;
    watchdog.join();
    return message;
  }

  StateSubscription& subscription() { return *subscription_; }

 private:
  std::unique_ptr<StateSubscription> subscription_;
};

std::pair<Receiver, nlohmann::json> subscribe() {
  auto [subscription, copy] = subscribe_state();
  return {Receiver(std::move(subscription)), value_of(copy)};
}

void apply_patch(nlohmann::json& document, const std::vector<PatchOperation>& patch) {
  document.patch_inplace(patch_to_value(patch));
}

using testing::read_file;

// Every test gets its own data folder and leaves its last state saved there.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { set_state_app_handle(testing::test_shell()); }
  void TearDown() override { EXPECT_TRUE(flush_state_to_store()); }

  testing::TempHome home_;
};

TEST_F(StateTest, CopiesTakenBeforeAnUpdateStayAsTheyWere) {
  update_state([](AppStateContext& s) { s.input_device = "before"; });
  const AppStateContext copy = get_state();
  const std::string result = update_state([](AppStateContext& s) {
    s.input_device = "after";
    s.errors.push_back(new_app_error("boom"));
    return std::string("done");
  });
  EXPECT_EQ(result, "done") << "update_state passes the change's result back";
  EXPECT_EQ(copy.input_device, "before");
  EXPECT_EQ(get_state().input_device, "after");
  update_state([](AppStateContext& s) { s.errors.clear(); });
}

TEST_F(StateTest, PatchesChainFromTheSubscriptionCopy) {
  auto [receiver, document] = subscribe();
  update_state([](AppStateContext& s) { s.errors.push_back(new_app_error("first")); });
  update_state([](AppStateContext& s) { s.input_device = "Mic ~/1"; });
  update_state([](AppStateContext& s) {
    s.history_context.history.insert(s.history_context.history.begin(), samples::history_entry(1));
    s.errors.clear();
  });
  for (int i = 0; i < 3; ++i) {
    auto patch = receiver.next_patch();
    ASSERT_TRUE(patch) << "patch " << i;
    if (i == 0) {
      ASSERT_FALSE(patch->empty());
      for (const auto& op : *patch) EXPECT_TRUE(op.path.starts_with("/errors")) << op.path;
    }
    apply_patch(document, *patch);
  }
  EXPECT_EQ(document, value_of(get_state()));
  update_state([](AppStateContext& s) { s.history_context.history.clear(); });
}

TEST_F(StateTest, AnUpdateThatChangesNothingSendsNoPatch) {
  auto [receiver, document] = subscribe();
  update_state([](AppStateContext&) {});
  update_state([](AppStateContext& s) { s.input_device = s.input_device; });
  update_state([](AppStateContext& s) {
    s.language = s.language == Language::German ? Language::French : Language::German;
  });
  auto patch = receiver.next_patch();
  ASSERT_TRUE(patch);
  ASSERT_EQ(patch->size(), 1u) << "the first patch is the language's";
  EXPECT_EQ((*patch)[0].path, "/language");
}

TEST_F(StateTest, ADroppedSubscriptionDoesNotStopTheOthers) {
  auto [gone, gone_document] = subscribe();
  auto [kept, document] = subscribe();
  gone.subscription().close();
  for (int i = 0; i < 5; ++i)
    update_state([i](AppStateContext& s) { s.input_device = "device " + std::to_string(i); });
  for (int i = 0; i < 5; ++i) {
    auto patch = kept.next_patch();
    ASSERT_TRUE(patch);
    apply_patch(document, *patch);
  }
  EXPECT_EQ(document, value_of(get_state()));
  EXPECT_EQ(gone.next_patch(50ms), std::nullopt);
}

TEST_F(StateTest, ALateSubscriptionStartsFromItsCopy) {
  update_state([](AppStateContext& s) { s.input_device = "early"; });
  auto [receiver, document] = subscribe();
  EXPECT_EQ(document["input_device"], "early");
  update_state([](AppStateContext& s) { s.input_device = "late"; });
  auto patch = receiver.next_patch();
  ASSERT_TRUE(patch);
  ASSERT_EQ(patch->size(), 1u);
  EXPECT_EQ((*patch)[0].path, "/input_device");
  EXPECT_EQ((*patch)[0].value, "late");
}

// A state whose JSON form cannot be written (a time before 1970) has no patch:
// the subscriptions then get the whole state, so that they stay in step.
TEST_F(StateTest, AnUpdateWithoutAPatchSendsTheWholeState) {
  update_state([](AppStateContext& s) { s.utils.recording_timer_ms.reset(); });
  auto [receiver, document] = subscribe();
  update_state([](AppStateContext& s) {
    s.input_device = "lost without a patch";
    s.utils.recording_timer_ms = SystemTime{-1, 0};
  });
  auto unwritable = receiver.next();
  ASSERT_TRUE(unwritable);
  auto* whole = std::get_if<app_state_message::FullState>(&*unwritable);
  ASSERT_NE(whole, nullptr) << "the update that has no patch sends the state";
  EXPECT_EQ(whole->state.input_device, "lost without a patch");

  update_state([](AppStateContext& s) {
    s.utils.recording_timer_ms = SystemTime{1'750'000'000, 0};
  });
  auto repaired = receiver.next();
  ASSERT_TRUE(repaired);
  whole = std::get_if<app_state_message::FullState>(&*repaired);
  ASSERT_NE(whole, nullptr) << "nor has the one after it, from an unwritable state";
  document = value_of(whole->state);
  EXPECT_EQ(document["input_device"], "lost without a patch");

  update_state([](AppStateContext& s) { s.input_device = "patched again"; });
  auto patch = receiver.next_patch();
  ASSERT_TRUE(patch);
  apply_patch(document, *patch);
  EXPECT_EQ(document, value_of(get_state()));
  update_state([](AppStateContext& s) { s.utils.recording_timer_ms.reset(); });
}

// Each page reload subscribes anew; the subscriptions of pages that are gone,
// or whose reader stopped, leave the list and wake a reader still waiting.
TEST_F(StateTest, SubscriptionsOfPagesThatAreGoneAreRemoved) {
  const std::size_t before = state_subscription_count();
  auto [kept, document] = subscribe();
  for (int reload = 0; reload < 50; ++reload) {
    auto open = std::make_shared<std::atomic<bool>>(true);
    auto [subscription, copy] = subscribe_state([open] { return open->load(); });
    std::optional<AppStateMessage> woken = AppStateMessage{app_state_message::Patch{}};
    std::thread reader([&, &subscription = subscription] { woken = subscription->next(); });
    update_state(
        [reload](AppStateContext& s) { s.input_device = "reload " + std::to_string(reload); });
    reader.join();
    ASSERT_TRUE(woken) << "the page's reader gets the patch while the page is there";
    std::thread waiting([&, &subscription = subscription] { woken = subscription->next(); });
    open->store(false);  // the page reloads
    EXPECT_LE(state_subscription_count(), before + 1) << "reload " << reload;
    waiting.join();
    EXPECT_FALSE(woken) << "the reader of a removed subscription ends";
  }
  auto [stopped, stopped_document] = subscribe();
  stopped.subscription().close();
  EXPECT_EQ(state_subscription_count(), before + 1);
  for (int reload = 0; reload < 50; ++reload) {
    auto patch = kept.next_patch();
    ASSERT_TRUE(patch) << reload;
    apply_patch(document, *patch);
  }
  EXPECT_EQ(document, value_of(get_state()));
}

// The live conversation grows by 4 characters per update, as a streamed answer does:
// every patch arrives, in order, no larger than the message plus a little, and
// the store file reaches the final state without any further update.
TEST_F(StateTest, StreamedChunksGiveSmallOrderedPatchesAndTheFileFollows) {
  update_state([](AppStateContext& s) {
    s.conversation_context.conversation = {samples::text_message("assistant", "")};
  });
  auto [receiver, document] = subscribe();
  for (int i = 0; i < 100; ++i) {
    update_state([i](AppStateContext& s) {
      auto& message =
          std::get<ConversationTextMessage>(s.conversation_context.conversation.mutate_back());
      std::get<llm::ChatCompletionMessageContentText>(message.content.back()).text +=
          std::to_string(1000 + i);
    });
  }
  std::string text;
  for (int i = 0; i < 100; ++i) {
    auto patch = receiver.next_patch();
    ASSERT_TRUE(patch) << i;
    text += std::to_string(1000 + i);
    EXPECT_LE(patch_to_value(*patch).dump().size(), text.size() + 200) << i;
    apply_patch(document, *patch);
    EXPECT_EQ(document["conversation_context"]["conversation"][0]["content"][0]["text"], text)
        << "in update order";
  }
  const AppStateContext final_state = get_state();
  EXPECT_EQ(document, value_of(final_state));

  // Credentials are sealed with a fresh nonce each time: compare what the file restores to.
  auto restored = [](nlohmann::json value) -> std::optional<AppStateContext> {
    auto dump = app_state_context_dump_from_json(std::move(value));
    if (!dump) return std::nullopt;
    return restore_state_from_dump(std::move(*dump));
  };
  const auto expected = restored(*app_state_context_dump_to_json(*to_state_dump(final_state)));
  ASSERT_TRUE(expected);
  const auto path = app_data_folder().value() / "app_state.json";
  std::optional<AppStateContext> on_disk;
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(path);
    if (!text.empty()) on_disk = restored(nlohmann::json::parse(text)["app_state"]);
    if (on_disk == expected) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(on_disk == expected) << "the trailing save writes the last state";
  update_state([](AppStateContext& s) { s.conversation_context.conversation.clear(); });
}

// How many errors in the state tell of failed saves.
int save_errors() {
  int count = 0;
  for (const AppError& error : get_state().errors) {
    if (error.message.starts_with("Your settings and history cannot be saved: ")) {
      ++count;
      EXPECT_NE(error.message.find("No space left on device"), std::string::npos) << error.message;
    }
  }
  return count;
}

// A full data folder: the change is saved once there is room again, without a newer change
// and without a flush; a run of failed saves is told once, in the errors and in the log, and
// the error goes once a save succeeds.
TEST_F(StateTest, AFullDataFolderIsToldOnceAndSavedOnceThereIsRoom) {
  const auto folder = app_data_folder().value();
  testing::SmallDisk disk(folder, 256 * 1024);
  ASSERT_TRUE(disk.mounted());
  const auto file = folder / "app_state.json";
  update_state([](AppStateContext& s) { s.input_device = "before"; });
  ASSERT_TRUE(flush_state_to_store());
  for (const char* episode : {"first", "second"}) {
    SCOPED_TRACE(episode);
    testing::clear_log_lines();
    disk.fill();
    update_state([&](AppStateContext& s) { s.input_device = std::string(episode) + " full"; });
    EXPECT_TRUE(wait_until([] { return save_errors() == 1; }, 5s)) << "told of the failed save";
    for (int i = 0; i < 3; ++i) {
      update_state([&](AppStateContext& s) {
        s.input_device = std::string(episode) + " full " + std::to_string(i);
      });
      EXPECT_FALSE(flush_state_to_store()) << i;
    }
    EXPECT_EQ(save_errors(), 1) << "one error for a run of failed saves";
    std::this_thread::sleep_for(500ms);  // room is made well after the last change
    disk.make_room();
    const std::string last = "\"" + std::string(episode) + " full 2\"";
    EXPECT_TRUE(wait_until([&] { return read_file(file).find(last) != std::string::npos; }, 10s))
        << "the change reaches the file once there is room";
    EXPECT_TRUE(wait_until([] { return save_errors() == 0; }, 5s)) << "the error goes once saved";
    EXPECT_EQ(testing::count_log_lines("No space left on device"), 1)
        << "one log line for a run of failed saves";
    EXPECT_EQ(get_state().input_device, std::string(episode) + " full 2");
  }
}

// The writes of the state file that its folder sees: each starts with a temporary file of its
// own and ends, when it is written in full, in the rename of that file onto "app_state.json".
class StateFileWrites {
 public:
  explicit StateFileWrites(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  }
  ~StateFileWrites() { ::close(fd_); }

  // Waits until a write has started since the last call.
  bool wait_for_a_start(std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          read();
          return std::exchange(started_, 0) > 0;
        },
        limit);
  }
  // Full writes since the last call.
  int take_full_writes() {
    read();
    return std::exchange(replaced_, 0);
  }

 private:
  void read() {
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        const std::string_view name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_CREATE) && name.starts_with("app_state.json.tmp-")) ++started_;
        if ((event->mask & IN_MOVED_TO) && name == "app_state.json") ++replaced_;
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  int fd_;
  int started_ = 0;
  int replaced_ = 0;
};

// A burst of changes to a long history reaches the file with one full write: the write of
// its first copy, overtaken while it is being written, gives up for the last copy, and nothing
// writes the given-up copy after all.
TEST_F(StateTest, ABurstOfChangesToALongHistoryIsWrittenOnce) {
  update_state([](AppStateContext& s) {
    s.history_context.history.clear();
    for (int i = 0; i < 10'000; ++i) s.history_context.history.push_back(samples::history_entry(i));
  });
  ASSERT_TRUE(flush_state_to_store());
  const auto file = app_data_folder().value() / "app_state.json";
  StateFileWrites writes(file.parent_path());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::this_thread::sleep_for(300ms);  // the burst's first change is saved at once
    writes.take_full_writes();
    const std::string marker = "burst " + std::to_string(round) + " ";
    update_state([&](AppStateContext& s) { s.input_device = marker + "0"; });
    ASSERT_TRUE(writes.wait_for_a_start(5s));
    for (int i = 1; i < 20; ++i) {
      update_state([&](AppStateContext& s) { s.input_device = marker + std::to_string(i); });
    }
    const std::string last = "\"input_device\":\"" + marker + "19\"";
    EXPECT_TRUE(wait_until([&] { return read_file(file).find(last) != std::string::npos; }, 20s));
    std::this_thread::sleep_for(1s);  // time for a write that should not come
    EXPECT_EQ(writes.take_full_writes(), 1);
  }
  update_state([](AppStateContext& s) { s.history_context.history.clear(); });
}

// The file holds the saved state's text byte for byte as it has always been written: every
// kind of history message, escapes, text that is not valid UTF-8 and an entry that has no title.
TEST_F(StateTest, TheFileHoldsTheSavedTextByteForByte) {
  update_state([](AppStateContext& s) {
    s = default_app_state_context();
    s.input_device = "USB \"Mic\" \\ 2";
    History tools = samples::history_entry(1, 1, 8);
    tools.title.reset();
    tools.persona_name.reset();
    tools.conversation.push_back(ConversationToolCallMessage{
        "assistant", {ToolCall{"c1", ToolCallFunction{"web", "get", "{\"q\":1}"}}}, {1, 5}});
    tools.conversation.push_back(ConversationToolCallResultMessage{"tool", "c1", "sunny", {2, 0}});
    History texts = samples::history_entry(2, 0);
    ConversationTextMessage spoken;
    spoken.audio_file_path = "/rec/recording_1.wav";
    spoken.role = "user";
    spoken.content = {
        llm::ChatCompletionMessageContentText{"Gr\u00fc\u00dfe \"quoted\"\n\ttab \x01 \xff!"},
        llm::ChatCompletionMessageContentImage{{"data:image/png;base64,AAAA"}}};
    spoken.created_at = DateTime{1'750'000'000, 250'000'000};
    texts.conversation.push_back(spoken);
    s.history_context.history = {tools, texts, samples::history_entry(3, 2, 20)};
  });
  ASSERT_TRUE(flush_state_to_store());
  const auto file = app_data_folder().value() / "app_state.json";
  EXPECT_EQ(read_file(file),
            read_file(std::filesystem::path(DRAVIK_STORE_GOLDEN) / "saved_state.json"));
  update_state([](AppStateContext& s) { s.history_context.history.clear(); });
}

// Each row is a run of updates: when each one's save is due, in ms from the first.
TEST(SaveThrottle, KeepsTheLeadingEdgeAndAddsATrailingSave) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> updates;  // update time, save due
  };
  const std::vector<Row> rows = {
      {"the first update waits for the trailing save", {{0, 100}}},
      {"an update 100 ms or more after the last save is saved at once", {{0, 100}, {250, 250}}},
      {"one 40 ms after a save waits for the trailing save", {{0, 100}, {250, 250}, {290, 350}}},
      {"exactly 100 ms after the last save is saved at once", {{0, 100}, {250, 250}, {350, 350}}},
      {"a burst joins one trailing save",
       {{0, 100}, {250, 250}, {260, 350}, {300, 350}, {349, 350}}},
      {"the trailing save counts as a save", {{0, 100}, {150, 200}, {260, 300}, {400, 400}}},
  };
  const auto start = Clock::now();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SaveThrottle throttle;
    for (auto [at, due] : row.updates) {
      EXPECT_EQ(throttle.save_due(start + std::chrono::milliseconds(at)),
                start + std::chrono::milliseconds(due))
          << "update at " << at;
    }
  }
}

// 8 threads × 1000 random updates: the subscription's copy plus every patch
// gives the final state, and the store only ever receives newer copies.
TEST_F(StateTest, ConcurrentUpdatesKeepPatchesAndSavesInOrder) {
  update_state([](AppStateContext& s) {
    s.history_context.history.clear();
    s.errors.clear();
    s.input_device = "0";
  });
  auto [receiver, document] = subscribe();
  auto store = open_store("app_state.json");
  ASSERT_TRUE(store);
  std::atomic<bool> stop = false;
  std::atomic<int> backwards = 0;
  std::thread watcher([&, store = *store] {
    long last = 0;
    while (!stop) {
      if (auto saved = store->get("app_state")) {
        const auto& device = (*saved)["input_device"];
        if (device.is_string()) {
          long n = std::stol(device.get<std::string>());
          if (n < last) ++backwards;
          last = n;
        }
      }
      std::this_thread::sleep_for(2ms);
    }
  });

  long counter = 0;  // changed under the state lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &counter] {
      std::mt19937 random(1234 + t);
      for (int i = 0; i < 1000; ++i) {
        const unsigned kind = random() % 8;
        const unsigned pick = random();
        update_state([&](AppStateContext& s) {
          s.input_device = std::to_string(++counter);
          auto& history = s.history_context.history;
          switch (kind) {
            case 0:
              s.errors.push_back(new_app_error("error " + std::to_string(pick)));
              break;
            case 1:
              if (!s.errors.empty()) s.errors.erase(s.errors.begin() + pick % s.errors.size());
              break;
            case 2:
              history.insert(history.begin(),
                             samples::history_entry(static_cast<int>(pick % 100000), 2, 20));
              break;
            case 3:
              history.push_back(samples::history_entry(static_cast<int>(pick % 100000), 2, 20));
              break;
            case 4:
              if (!history.empty())
                history.mutate(pick % history.size()).title = "renamed " + std::to_string(pick);
              break;
            case 5:
              if (!history.empty()) history.erase(history.begin() + pick % history.size());
              break;
            case 6:
              s.permissions_context.microphone = !s.permissions_context.microphone;
              break;
            case 7:
              break;  // only the counter
          }
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const nlohmann::json final_document = value_of(get_state());
  for (long applied = 0; applied < 8000; ++applied) {
    auto patch = receiver.next_patch();
    ASSERT_TRUE(patch) << "patch " << applied;
    apply_patch(document, *patch);
  }
  EXPECT_EQ(document, final_document);
  ASSERT_TRUE(flush_state_to_store());
  stop = true;
  watcher.join();
  EXPECT_EQ(backwards, 0) << "a save was replaced by an older copy";
  auto saved = (*store)->get("app_state");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["input_device"], "8000");
  update_state([](AppStateContext& s) {
    s.history_context.history.clear();
    s.errors.clear();
  });
}

}  // namespace
}  // namespace dravik
