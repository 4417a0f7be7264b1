// The models listener's own changes: deletions (and what they free), refusals, the user's
// conversation models, and the download states refreshed from the cache.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "models/model_cache.h"
#include "models/models_listener.h"
#include "state/app_state_json.h"
#include "state/state.h"
#include "support/models_world.h"

namespace dravik::testing {
namespace {
namespace fs = std::filesystem;

// An unknown id gives an Error state, so a test that expects Idle or Downloaded fails on a
// misspelt id instead of passing or crashing.
DownloadState transcription_state(const std::string& id) {
  for (const auto& m : get_state().models_context.transcription_models) {
    if (m.model == id) return m.download_state;
  }
  return download_state::Error{"no such model"};
}

// Returns the first entry of that name, or null. The pointer goes into the caller's state and is
// valid only until that state is assigned again or its list changes, which is why the state is
// passed in and not fetched here.
const ConversationModel* conversation_model(const AppStateContext& state, const std::string& id) {
  for (const auto& m : state.models_context.conversation_models) {
    if (m.model == id) return &m;
  }
  return nullptr;
}

// Calls the listener directly on the test's thread, past the processor. The returned Status can be
// checked and the state read at once, with no waiting for events.
class ModelsListener : public ModelsTest {
 protected:
  Status handle(const Event& event) { return models::handle_models_event(event, shell()); }
};

TEST_F(ModelsListener, RefusesWhatCannotBeDownloadedOrDeleted) {
  struct Row {
    const char* name;
    Event event;
    std::string error;
  };
  const Row rows[] = {
      {"delete a service model", events::ActionDeleteTranscriptionModel{"use_openai"},
       "Cannot delete predefined cloud transcription model: use_openai"},
      {"delete a built-in conversation model", events::ActionDeleteConversationModel{"gpt-4o"},
       "Cannot delete predefined conversation model: gpt-4o"},
      // A service model has no file to fetch.
      {"download a service model", events::ActionDownloadTranscriptionModel{"use_openai"},
       "Cannot download cloud transcription model: use_openai"},
      {"download a service conversation model", events::ActionDownloadConversationModel{"gpt-4.1"},
       "Cannot download cloud conversation model: gpt-4.1"},
      {"download an unknown model", events::ActionDownloadTranscriptionModel{"ggml-huge.bin"},
       "Failed to find transcription model"},
      {"success of an unknown model", events::DownloadTranscriptionModelSuccess{"nothing"},
       "Failed to find transcription model"},
      {"update an unknown model",
       events::ActionUpdateConversationModel{
           {"nothing", "x", "http://127.0.0.1/v1", {}, true, true}},
       "Failed to find conversation model to update"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy taken before each row, so the comparison at the end shows that a refused event
    // changed nothing in the models, not even a download state on the way to the error.
    const AppStateContext before = get_state();
    Status status = handle(row.event);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), row.error);
    EXPECT_EQ(get_state().models_context, before.models_context);
  }
}

TEST_F(ModelsListener, DeletingAModelFreesItsBlobUnlessAnotherSnapshotUsesIt) {
  // The cache then holds blobs/blob-a and a link to it in snapshots/c1. The link's path is kept
  // because both the link and its target must be gone after the deletion.
  const fs::path link = place_in_cache(kRepo, "ggml-base.bin", "base bytes", "c1", "blob-a");
  const fs::path blob = models::repository_folder(kRepo) / "blobs" / "blob-a";
  // Setting Downloaded first makes the Idle below a result of the deletion and not the state the
  // model started with.
  update_state([](AppStateContext& s) {
    for (auto& m : s.models_context.transcription_models) {
      if (m.model == "ggml-base.bin") m.download_state = download_state::Downloaded{};
    }
  });
  ASSERT_TRUE(handle(events::ActionDeleteTranscriptionModel{"ggml-base.bin"}).ok());
  EXPECT_FALSE(fs::exists(link));
  EXPECT_FALSE(fs::exists(blob));
  EXPECT_TRUE(std::holds_alternative<download_state::Idle>(transcription_state("ggml-base.bin")));

  // An older snapshot that links the same content keeps it.
  place_in_cache(kRepo, "ggml-base.bin", "base bytes", "c0", "blob-b");
  // Both snapshots now link blob-b, and refs/main names c1, the last one placed. Deleting the
  // model there leaves the link in c0, so the blob must stay.
  place_in_cache(kRepo, "ggml-base.bin", "base bytes", "c1", "blob-b");
  ASSERT_TRUE(handle(events::ActionDeleteTranscriptionModel{"ggml-base.bin"}).ok());
  EXPECT_TRUE(fs::exists(models::repository_folder(kRepo) / "blobs" / "blob-b"));

  // Nothing in the cache: still Idle, also from Downloading.
  update_state([](AppStateContext& s) {
    for (auto& m : s.models_context.transcription_models) {
      if (m.model == "ggml-small.bin") m.download_state = download_state::Downloading{0.3};
    }
  });
  // No file of this model was ever placed, so the deletion must succeed with nothing to remove.
  ASSERT_TRUE(handle(events::ActionDeleteTranscriptionModel{"ggml-small.bin"}).ok());
  EXPECT_TRUE(std::holds_alternative<download_state::Idle>(transcription_state("ggml-small.bin")));
}

TEST_F(ModelsListener, KeepsTheUsersConversationModels) {
  ASSERT_TRUE(handle(events::ActionAddConversationModel{
                         {"my-model", "http://127.0.0.1:9/v1", std::string("key"), true, false}})
                  .ok());
  // A name that is already listed is accepted and gives a second entry. The two differ in their
  // address, which shows below which of them an edit reaches.
  ASSERT_TRUE(handle(events::ActionAddConversationModel{
                         {"my-model", "http://127.0.0.1:8/v1", std::nullopt, false, false}})
                  .ok());
  AppStateContext state = get_state();
  // Five built-in models and the two added ones. Additions go to the end, so they have the indices
  // 5 and 6.
  ASSERT_EQ(state.models_context.conversation_models.size(), 7u);
  const ConversationModel& added = state.models_context.conversation_models[5];
  EXPECT_EQ(added.name, "my-model");
  EXPECT_EQ(std::get<model_config::OpenAi>(added.config),
            (model_config::OpenAi{"http://127.0.0.1:9/v1", "my-model", "key", false, true}));
  // The last flag of the event was false, which leaves vision unset. The update below passes true
  // and gets a vision model under the new name.
  EXPECT_EQ(added.vision, std::nullopt);
  // A model reached through a service has no file to fetch, so it is usable, and shown as
  // downloaded, from the moment it is added.
  EXPECT_TRUE(std::holds_alternative<download_state::Downloaded>(added.download_state));
  EXPECT_FALSE(added.is_local);
  // The event carries neither speed nor intelligence; the listener fills in these values.
  EXPECT_EQ(added.speed, 3.0);
  EXPECT_EQ(added.intelligence, 4.0);

  // Edits and removals act on the first entry of that name.
  ASSERT_TRUE(
      handle(events::ActionUpdateConversationModel{
                 {"my-model", "renamed", "http://127.0.0.1:7/v1", std::nullopt, false, true}})
          .ok());
  state = get_state();
  const ConversationModel* renamed = conversation_model(state, "renamed");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->vision, (VisionModel{"renamed", std::nullopt, false}));
  // The update took the entry at index 5 and left the second of the same name alone.
  EXPECT_EQ(state.models_context.conversation_models[6].model, "my-model");

  ASSERT_TRUE(handle(events::ActionDeleteCustomConversationModel{"my-model"}).ok());
  // A built-in model named in a custom deletion or an update is no error: the listener returns ok
  // and changes nothing, as the checks below show.
  ASSERT_TRUE(handle(events::ActionDeleteCustomConversationModel{"gpt-4o"}).ok());
  ASSERT_TRUE(handle(events::ActionUpdateConversationModel{
                         {"gpt-4o", "mine", "http://127.0.0.1:7/v1", std::nullopt, false, false}})
                  .ok());
  // This assignment ends the use of the pointer above, which went into the old list.
  state = get_state();
  // Of seven entries only the remaining my-model was removed; the renamed one stays.
  ASSERT_EQ(state.models_context.conversation_models.size(), 6u);
  EXPECT_NE(conversation_model(state, "gpt-4o"), nullptr);
  EXPECT_EQ(conversation_model(state, "mine"), nullptr);
}

TEST_F(ModelsListener, RefreshSetsEveryStateFromTheCache) {
  place_in_cache(kRepo, "ggml-tiny.bin", "tiny bytes");
  fs::create_directories(models::repository_folder(kRepo) / "blobs");
  // A blob without a snapshot link, as an unfinished download leaves it, must not make a model
  // count as downloaded.
  std::ofstream(models::repository_folder(kRepo) / "blobs" / "partial.part") << "half";
  // Every listed model starts with a state that the cache does not support, so each Idle or
  // Downloaded found at the end was set by the refresh.
  update_state([](AppStateContext& s) {
    for (auto& m : s.models_context.transcription_models) {
      m.download_state = download_state::Error{"stored"};
    }
    for (auto& m : s.models_context.conversation_models) {
      m.download_state = download_state::Downloading{0.5};
    }
    ConversationModel local;
    local.model = "llm.gguf";
    local.is_local = true;
    local.repository = "someone/llm";
    // A local model with a vision part needs both files. Only llm.gguf is placed below, so the
    // model must come out as idle although its main file is there.
    local.vision = VisionModel{"vision.gguf", std::string("someone/vision"), true};
    s.models_context.conversation_models.push_back(local);
    ConversationModel broken = local;
    broken.model = "no-repository";
    // Without a repository the cache folder cannot be worked out. This must end as an Error on
    // this one model, while the refresh itself returns ok and still sets the others.
    broken.repository.reset();
    s.models_context.conversation_models.push_back(broken);
  });
  place_in_cache("someone/llm", "llm.gguf", "llm bytes");  // but not the vision file

  ASSERT_TRUE(models::refresh_model_download_states().ok());
  const AppStateContext state = get_state();
  // Name and state are joined into one text for each model, so a single matcher checks the order,
  // the completeness and the state of both lists.
  std::vector<std::string> shown;
  for (const auto& m : state.models_context.transcription_models) {
    shown.push_back(m.model + " " + std::string(json::to_text(m.download_state).value()));
  }
  for (const auto& m : state.models_context.conversation_models) {
    shown.push_back(m.model + " " + std::string(json::to_text(m.download_state).value()));
  }
  EXPECT_THAT(shown,
              ::testing::ElementsAre(
                  R"(use_openai {"status":"downloaded"})", R"(use_mistral {"status":"downloaded"})",
                  R"(ggml-tiny.bin {"status":"downloaded"})", R"(ggml-base.bin {"status":"idle"})",
                  R"(ggml-small.bin {"status":"idle"})", R"(gpt-4.1 {"status":"downloaded"})",
                  R"(gpt-4.1-mini {"status":"downloaded"})",
                  R"(gpt-4.1-nano {"status":"downloaded"})", R"(gpt-4o {"status":"downloaded"})",
                  R"(gpt-4o-mini {"status":"downloaded"})", R"(llm.gguf {"status":"idle"})",
                  R"(no-repository {"status":"error","error":"Failed to get cache repository"})"));
}

TEST_F(ModelsListener, CacheRootFollowsHfHomeElseTheXdgCache) {
  // Copied into a string, since the pointer from getenv may not outlive the setenv and unsetenv
  // calls below. The value is needed at the end to give later tests their cache folder back.
  const std::string hf_home = std::getenv("HF_HOME");
  ::setenv("HF_HOME", "/somewhere", 1);
  // HF_HOME names the parent folder, and the models lie in hub below it.
  EXPECT_EQ(models::model_cache_root(), fs::path("/somewhere/hub"));
  ::unsetenv("HF_HOME");
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  ASSERT_NE(xdg, nullptr);
  EXPECT_EQ(models::model_cache_root(), fs::path(xdg) / "huggingface" / "hub");
  // The slash becomes two dashes after a fixed prefix, so a repository with an owner is still a
  // single folder and not two nested ones.
  EXPECT_EQ(models::repository_folder("ggerganov/whisper.cpp").filename(),
            "models--ggerganov--whisper.cpp");
  ::setenv("HF_HOME", hf_home.c_str(), 1);
}

}  // namespace
}  // namespace dravik::testing
