/*
 * Prepares a home in which the real app can start straight into a dictation, then drives that
 * dictation and reads what the app leaves on disk. The setup steps belong before the app's start,
 * as they write the model cache and the state file it loads. The persona list is built by
 * rewriting the state file that the plain setup has just written. The helpers share no variables:
 * they meet the app through files, the environment, the X keyboard and the test's sound server.
 */
#include "app/dictation_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/microphone.h"
#include "models/model_cache.h"
#include "state/app_state.h"
#include "state/app_state_dump.h"
#include "state/state_persistence.h"
#include "support/generated_model.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/tools.h"
#include "support/wait.h"

namespace dravik::testing {

namespace fs = std::filesystem;

// A lookup goes from refs/main to the commit's name, from there to the snapshot folder of that
// name, and through its link to the blob with the model's bytes. The made-up commit name must
// therefore be the same in the ref and in the folder.
void place_tiny_model() {
  const fs::path folder = models::repository_folder(models::kWhisperRepository);
  fs::create_directories(folder / "blobs");
  fs::create_directories(folder / "refs");
  fs::create_directories(folder / "snapshots/e2e0commit");
  write_generated_model(folder / "blobs/e2e0etag", GeneratedModel::Chained);
  std::ofstream(folder / "refs/main") << "e2e0commit";
  // The target is resolved from the link's own folder: two steps up from snapshots/e2e0commit is
  // the repository folder, which holds blobs.
  fs::create_symlink("../../blobs/e2e0etag", folder / "snapshots/e2e0commit/ggml-tiny.bin");
}

// A failed ASSERT here returns from this function only, before the state file is written; the
// caller runs on unless it checks for the failure.
void write_dictation_state(const fs::path& data_dir, const std::optional<Persona>& persona,
                           const std::string& transcription_model) {
  Result<std::vector<std::string>> devices = audio::list_input_device_names();
  ASSERT_TRUE(devices.ok() && !devices->empty()) << "the test's PulseAudio has a microphone";
  // The built-in models take the service's address as the app's start gives it: from the
  // configuration, which the test sets through the environment.
  if (const char* url = std::getenv("DRAVIK_SERVICE_API_URL")) set_service_api_base_url(url);
  AppStateContext state = default_app_state_context();
  state.input_device = devices->front();
  state.transcription_model = transcription_model;
  state.conversation_model = "gpt-4.1-mini";
  state.active_persona = persona;
  // With a token and without "open settings on start" no window opens at start.
  state.account_context.account.token = "e2e-token";
  state.settings_window_context.open_settings_on_start = false;
  Result<AppStateContextDump> dump = to_state_dump(state);
  ASSERT_TRUE(dump.ok()) << dump.error();
  Result<nlohmann::json> value = app_state_context_dump_to_json(*dump);
  ASSERT_TRUE(value.ok()) << value.error();
  // The dump seals the token with this process's key, which is the first test's home's for
  // the whole process (the folders are resolved once); the app takes a token stored in clear.
  (*value)["account_context"]["account"]["token"] = "e2e-token";
  fs::create_directories(data_dir);
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // an app started next reads all of it.
  std::ofstream(data_dir / "app_state.json") << nlohmann::json{{"app_state", *value}}.dump();
}

void write_persona_state(const fs::path& data_dir, const std::vector<std::string>& names) {
  write_dictation_state(data_dir, writer_persona());
  nlohmann::json store = nlohmann::json::parse(read_file(data_dir / "app_state.json"));
  // References into `store`: the edits below change the document that is written back at the end.
  nlohmann::json& state = store["app_state"];
  nlohmann::json& list = state["personas_context"]["personas"];
  list = nlohmann::json::array();
  for (const std::string& name : names) {
    // Each entry is a copy of the whole writer persona, so only the id and name differ.
    nlohmann::json persona = state["active_persona"];
    persona["id"] = persona["name"] = name;
    list.push_back(persona);
  }
  // Taking the front needs a list that is not empty, hence at least one name.
  state["active_persona"] = list.front();
  std::ofstream(data_dir / "app_state.json") << store.dump();
}

std::string saved_active_persona(const fs::path& data_dir, const std::string& id) {
  std::string active;
  wait_until(
      [&] {
        // Parsed without exceptions: text that is not valid JSON, as from a file caught in
        // mid-write, gives a discarded value and another try.
        const nlohmann::json store =
            nlohmann::json::parse(read_file(data_dir / "app_state.json"), nullptr, false);
        if (store.is_discarded()) return false;
        const nlohmann::json persona = store["app_state"]["active_persona"];
        active = persona.is_object() ? persona.value("id", "") : "";
        return active == id;
      },
      std::chrono::seconds(10));
  // After a time-out this is the last id read, so the caller's comparison shows what was there
  // instead.
  return active;
}

void dictate_holding_shortcut(const fs::path& audio_dir, const fs::path& speech) {
  const CommandResult down = run_command({"xdotool", "keydown", "ctrl+space"});
  EXPECT_EQ(down.exit_code, 0) << down.err;
  std::optional<fs::path> file;
  // One deadline for both waits: a recording that starts after 50 s leaves 10 s for its sound to
  // arrive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto wait_for = [&](const std::function<bool()>& done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  };
  if (wait_for([&] { return (file = recording_file(audio_dir)).has_value(); })) {
    EXPECT_TRUE(play_file("micsink", speech));
    // 16,000 samples of 4 bytes make 64,000 bytes a second.
    EXPECT_TRUE(wait_for([&] { return size_of(*file) > 16000 * 4; }))
        << "the recording stays at " << size_of(*file) << " bytes";
  } else {
    ADD_FAILURE() << "no recording started";
  }
  // Reached on the failing paths too, as the checks above don't return; otherwise the keys would
  // stay down on the display.
  const CommandResult up = run_command({"xdotool", "keyup", "ctrl+space"});
  EXPECT_EQ(up.exit_code, 0) << up.err;
}

// A folder that doesn't exist yet gives an empty iteration and so no file, which lets callers poll
// before the app has created it.
std::optional<fs::path> recording_file(const fs::path& audio_dir) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(audio_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("recording_", 0) == 0 && name.find("output") == std::string::npos &&
        name.find("mixed") == std::string::npos) {
      return entry.path();
    }
  }
  return std::nullopt;
}

// A missing file counts as 0 bytes, so a wait for growth just goes on.
std::uintmax_t size_of(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

Persona writer_persona() {
  Persona persona;
  persona.id = "writer";
  persona.name = "Writer";
  persona.system_prompt = "Turn the dictation into a letter.";
  persona.paste_on_finish = true;
  return persona;
}

}  // namespace dravik::testing
