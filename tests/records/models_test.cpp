/*
 * Checks the model records and the built-in catalogue of models. The record tests pass rows of
 * input to a shared checker, each with the expected error or the text it should be written as, and
 * cover defaults, array forms and masked debug texts. The catalogue tests build the default lists
 * and compare them with tables. Conversation models carry the service address that was set when
 * their list was built. That address is shared by the whole process, so it has to be set before
 * the list is asked for, and a test that changes it for a moment has to restore it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "json/api.h"
#include "json/text_writer.h"
#include "records/models_json.h"
#include "records/round_trip_rows.h"

namespace dravik {
namespace {

using json::from_text;
using json::from_value;
using json::to_text;
using json::to_value;
using json::value_to_text;

using testing::check_round_trips;
using testing::ReadCase;

TEST(ModelRecords, DownloadStateIsTaggedOnStatusInLowerCase) {
  // In the array form the tag is taken off first and the rest is counted: ["downloading"]
  // therefore reports length 0, and ["downloading",0.25,1] reports length 2. A state with a field
  // insists on exactly that field, while a state without one ignores what follows its tag. Tags
  // are matched by exact case, so "Idle" is unknown. A progress given as the integer 1 is written
  // as 1.0, because it is held as a floating-point number.
  const ReadCase cases[] = {
      {R"({"status":"idle"})", nullptr},
      {R"({"status":"downloading","progress":0.5})", nullptr},
      {R"({"status":"downloaded"})", nullptr},
      {R"({"status":"error","error":"disk full"})", nullptr},
      {R"({"progress":0.25,"status":"downloading"})", nullptr,
       R"({"status":"downloading","progress":0.25})"},
      {R"({"status":"downloading","progress":1})", nullptr,
       R"({"status":"downloading","progress":1.0})"},
      // fieldless states ignore what comes with the tag
      {R"({"status":"idle","progress":0.3})", nullptr, R"({"status":"idle"})"},
      {R"(["idle",5])", nullptr, R"({"status":"idle"})"},
      {R"(["downloading",0.25])", nullptr, R"({"status":"downloading","progress":0.25})"},
      {R"(["error","text"])", nullptr, R"({"status":"error","error":"text"})"},
      {R"(["downloaded"])", nullptr, R"({"status":"downloaded"})"},
      {R"(["downloading"])",
       "invalid length 0, expected struct variant DownloadState::Downloading with 1 element"},
      {R"(["error"])",
       "invalid length 0, expected struct variant DownloadState::Error with 1 element"},
      {R"(["downloading",0.25,1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"status":"downloading"})", "missing field `progress`"},
      {R"({"status":"error"})", "missing field `error`"},
      {R"({"status":"error","error":5})", "invalid type: integer `5`, expected a string"},
      {R"({"status":"downloading","progress":"half"})",
       "invalid type: string \"half\", expected f64"},
      {R"({"status":"paused"})",
       "unknown variant `paused`, expected one of `idle`, `downloading`, `downloaded`, `error`"},
      {R"({"status":"Idle"})",
       "unknown variant `Idle`, expected one of `idle`, `downloading`, `downloaded`, `error`"},
      {R"({"progress":0.5})", "missing field `status`"},
      {R"([])", "missing field `status`"},
      {R"({"status":null})", "invalid type: null, expected variant identifier"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier"},
      {R"("idle")", "invalid type: string \"idle\", expected internally tagged enum DownloadState"},
  };
  check_round_trips<DownloadState>(cases);
  // Sorting puts "error" ahead of "status" in the value form, so a reader cannot count on the tag
  // being the first key.
  EXPECT_EQ(value_to_text(*to_value(DownloadState{download_state::Error{"x"}})),
            R"({"error":"x","status":"error"})");
}

// Positions exist when reading from text, not when reading from a parsed value. A repeated key
// also has to be tested this way, since a parsed object holds one value for each key.
TEST(ModelRecords, DownloadStateFromTextCarriesThePosition) {
  // Column 24 is the closing brace, the first point at which the reader can know that the field is
  // absent.
  EXPECT_EQ(from_text<DownloadState>(R"({"status":"downloading"})").error(),
            "missing field `progress` at line 1 column 24");
  // Column 25 is the closing quote of the second "status", so the repetition is reported at the
  // key, before its value is read.
  EXPECT_EQ(from_text<DownloadState>(R"({"status":"idle","status":"idle"})").error(),
            "duplicate field `status` at line 1 column 25");
}

TEST(ModelRecords, ModelConfigIsOneKeyObjectWithFlagsDefaultingToTrue) {
  // The one key names the kind of model, so a second key is an error even if its name is unknown.
  // The body must be an object here; an array is refused, unlike in the other records. Absent and
  // null differ for the flags: an absent flag becomes true, while null is a type error. For the
  // API key both mean none.
  const ReadCase cases[] = {
      {R"({"openai":{"url":"u","model":"m"}})", nullptr,
       R"({"openai":{"url":"u","model":"m","api_key":null,"supports_vision":true,"supports_tools":true}})"},
      {R"({"openai":{"url":"u","model":"m","api_key":"k","supports_vision":false,"supports_tools":false}})",
       nullptr},
      {R"({"openai":{"url":"u","model":"m","api_key":null,"extra":1}})", nullptr,
       R"({"openai":{"url":"u","model":"m","api_key":null,"supports_vision":true,"supports_tools":true}})"},
      {R"({"openai":{"url":"u","model":"m"},"other":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"openai":["u","m"]})", "invalid type: sequence, expected struct variant"},
      {R"("openai")", "invalid type: unit variant, expected struct variant"},
      {R"({"other":{}})", "unknown variant `other`, expected `openai`"},
      {R"({"openai":{"url":"u"}})", "missing field `model`"},
      {R"({"openai":{"url":"u","model":"m","supports_tools":null}})",
       "invalid type: null, expected a boolean"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  };
  check_round_trips<ModelConfig>(cases);
}

// Written out with every default filled in, so that it can be placed in inputs and in expected
// texts alike and come back unchanged.
constexpr const char* kConfig =
    R"({"openai":{"url":"u","model":"m","api_key":null,"supports_vision":true,"supports_tools":true}})";

// Builds the full text of a conversation model in written order. `vision` is inserted as raw JSON,
// so the caller passes null, an object or an array with its own quotes; the two flags vary, and
// everything else is fixed.
std::string conversation_text(const std::string& vision, bool tools, bool images) {
  return std::string(R"({"name":"N","model":"m","config":)") + kConfig +
         R"(,"repository":null,"vision":)" + vision + R"(,"supports_tools":)" +
         (tools ? "true" : "false") + R"(,"supports_vision":)" + (images ? "true" : "false") +
         R"(,"size":1.5,"parameters":0.5,"vram":2.0,"download_state":{"status":"idle"},)"
         R"("is_local":true,"speed":3.0,"intelligence":4.0})";
}

TEST(ModelRecords, ConversationModelForms) {
  // Leaves out the repository, the vision model and both flags, which are the members that may be
  // absent.
  const std::string minimal = std::string(R"({"name":"N","model":"m","config":)") + kConfig +
                              R"(,"size":1.5,"parameters":0.5,"vram":2.0,)"
                              R"("download_state":{"status":"idle"},"is_local":true,)"
                              R"("speed":3.0,"intelligence":4.0})";
  // The two flags get different values, so a reader or writer that swapped them would be noticed.
  const std::string with_vision = conversation_text(
      R"({"name":"v.gguf","repository":"org/repo","is_local":true})", false, true);
  // Holds all 14 elements by position and must read as the same model as the shortest object form.
  const std::string as_array =
      std::string(R"(["N","m",)") + kConfig +
      R"(,null,null,true,true,1.5,0.5,2.0,{"status":"idle"},true,3.0,4.0])";
  // Five elements, yet the error says 7: the flags at indexes 5 and 6 take their defaults, and the
  // size at index 7 is the first position that has none.
  const std::string short_array = std::string(R"(["N","m",)") + kConfig + R"(,null,null])";
  const std::string long_array =
      std::string(R"(["N","m",)") + kConfig +
      R"(,null,null,true,true,1.5,0.5,2.0,{"status":"idle"},true,3.0,4.0,1])";
  // The vision model's repository may be absent from an object, but in an array its place must be
  // filled, so one element is too few.
  const std::string bad_vision = conversation_text(R"(["v.gguf"])", true, true);
  // Four required members are absent; the first in declaration order is the one reported.
  const std::string without_state = std::string(R"({"name":"N","model":"m","config":)") + kConfig +
                                    R"(,"size":1,"parameters":1,"vram":1})";
  // The shortest object and the full array share this expected text.
  const std::string written = conversation_text("null", true, true);
  // The texts above are named variables because c_str() points into its string, and a temporary
  // would be gone before the check runs.
  const ReadCase cases[] = {
      // absent flags are true, absent repository and vision none (written as null)
      {minimal.c_str(), nullptr, written.c_str()},
      {with_vision.c_str(), nullptr},
      {written.c_str(), nullptr},
      {as_array.c_str(), nullptr, written.c_str()},
      {short_array.c_str(), "invalid length 7, expected struct ConversationModel with 14 elements"},
      {long_array.c_str(), "invalid length 15, expected fewer elements in array"},
      {bad_vision.c_str(), "invalid length 1, expected struct VisionModel with 3 elements"},
      {without_state.c_str(), "missing field `download_state`"},
      {R"({"model":"m"})", "missing field `name`"},
      {R"("N")", "invalid type: string \"N\", expected struct ConversationModel"},
  };
  check_round_trips<ConversationModel>(cases);
}

TEST(ModelRecords, TranscriptionAndVisionModelsNeedEveryMember) {
  // No member has a default here: eight of nine array elements fail, and so does an object without
  // `intelligence`. The nested download state may use its own array form, ["idle"]. Whole numbers
  // are read as floating point and written back with ".0".
  const ReadCase transcription[] = {
      {R"({"name":"Whisper Tiny","model":"ggml-tiny.bin","size":77.0,"parameters":0.39,"vram":200.0,"download_state":{"status":"downloading","progress":0.5},"is_local":true,"speed":5.0,"intelligence":2.0})",
       nullptr},
      {R"(["T","t",1,2,3,["idle"],false,4,5])", nullptr,
       R"({"name":"T","model":"t","size":1.0,"parameters":2.0,"vram":3.0,"download_state":{"status":"idle"},"is_local":false,"speed":4.0,"intelligence":5.0})"},
      {R"(["T","t",1,2,3,["idle"],false,4])",
       "invalid length 8, expected struct TranscriptionModel with 9 elements"},
      {R"({"name":"T","model":"t","size":1,"parameters":2,"vram":3,"download_state":{"status":"idle"},"is_local":false,"speed":4})",
       "missing field `intelligence`"},
      {R"({"name":"T","model":"t","size":"big"})", "invalid type: string \"big\", expected f64"},
      {R"({"name":"T","model":"t","is_local":null})", "invalid type: null, expected a boolean"},
  };
  check_round_trips<TranscriptionModel>(transcription);
  // An absent repository reads as null in an object. In an array nothing may be skipped, so in
  // ["v",false] the boolean lands in the repository's place and is refused as not being a string.
  const ReadCase vision[] = {
      {R"({"name":"v","repository":null,"is_local":false})", nullptr},
      {R"({"name":"v","is_local":true})", nullptr,
       R"({"name":"v","repository":null,"is_local":true})"},
      {R"(["v","org/r",true])", nullptr, R"({"name":"v","repository":"org/r","is_local":true})"},
      {R"(["v",false])", "invalid type: boolean `false`, expected a string"},
      {R"({"name":"v"})", "missing field `is_local`"},
  };
  check_round_trips<VisionModel>(vision);
}

TEST(ModelRecords, AddedModelFlagsDefaultToFalseUpdatedModelFlagsAreRequired) {
  // The same contrast between the two forms: the API key may be missing from an object, but an
  // array that stops before it fails with length 2. The flags after it do have defaults, so three
  // elements are enough, and a fourth sets tool support while vision stays false.
  const ReadCase added[] = {
      {R"({"model":"m","url":"u"})", nullptr,
       R"({"model":"m","url":"u","api_key":null,"supports_tools":false,"supports_vision":false})"},
      {R"({"model":"m","url":"u","api_key":"k","supports_tools":true,"supports_vision":true})",
       nullptr},
      {R"(["m","u",null])", nullptr,
       R"({"model":"m","url":"u","api_key":null,"supports_tools":false,"supports_vision":false})"},
      {R"(["m","u","k",true])", nullptr,
       R"({"model":"m","url":"u","api_key":"k","supports_tools":true,"supports_vision":false})"},
      {R"(["m","u"])", "invalid length 2, expected struct NewConversationModel with 5 elements"},
      {R"(["m","u",null,true,true,1])", "invalid length 6, expected fewer elements in array"},
      {R"({"url":"u"})", "missing field `model`"},
  };
  check_round_trips<NewConversationModel>(added);
  // An update has no defaults for its flags, so a caller must state both. The array with five
  // elements fails at index 5, the place of the vision flag. The API key may still be absent from
  // an object, which reads as null.
  const ReadCase updated[] = {
      {R"({"original_model":"o","model":"m","url":"u","supports_tools":true,"supports_vision":false})",
       nullptr,
       R"({"original_model":"o","model":"m","url":"u","api_key":null,"supports_tools":true,"supports_vision":false})"},
      {R"(["o","m","u","k",false,true])", nullptr,
       R"({"original_model":"o","model":"m","url":"u","api_key":"k","supports_tools":false,"supports_vision":true})"},
      {R"({"original_model":"o","model":"m","url":"u","supports_vision":false})",
       "missing field `supports_tools`"},
      {R"({"original_model":"o","model":"m","url":"u","supports_tools":false})",
       "missing field `supports_vision`"},
      {R"(["o","m","u",null,true])",
       "invalid length 5, expected struct UpdateConversationModel with 6 elements"},
  };
  check_round_trips<UpdateConversationModel>(updated);
}

TEST(ModelRecords, PayloadDebugTextsHideKeysAndUrlCredentials) {
  // The key is replaced by a fixed mask, and the user info in the URL is masked apart from it. The
  // row with a longer key below gets the same three stars, so the mask does not reveal the length.
  EXPECT_EQ(
      json::debug_text(NewConversationModel{"m", "https://me:pw@host/v1", "sk-1", true, false}),
      "NewConversationModel { model: \"m\", url: \"https://***@host/v1\", api_key: \"***\", "
      "supports_tools: true, supports_vision: false }");
  // An absent key shows as None and not as the mask, so a log still tells whether a key was given.
  // A URL without user info is left as it is.
  EXPECT_EQ(
      json::debug_text(NewConversationModel{"m", "http://host/v1", std::nullopt, false, false}),
      "NewConversationModel { model: \"m\", url: \"http://host/v1\", api_key: None, "
      "supports_tools: false, supports_vision: false }");
  EXPECT_EQ(
      json::debug_text(
          UpdateConversationModel{"o", "m", "http://u@h:1/p", "a-much-longer-key", false, true}),
      "UpdateConversationModel { original_model: \"o\", model: \"m\", url: \"http://***@h:1/p\", "
      "api_key: \"***\", supports_tools: false, supports_vision: true }");
}

TEST(ModelRecords, UrlsInDebugTextsLoseTheirUserInfo) {
  // User info ends at the last '@' before the path or query: in "a@b:c@host:1" everything up to
  // the second '@' goes and "host:1" stays. An '@' further on, in a path, query or fragment, is
  // ordinary text. An address without a scheme is masked too, and an empty one gives an empty pair
  // of quotes.
  const std::pair<const char*, const char*> rows[] = {
      {"https://host/v1", "\"https://host/v1\""},
      {"https://user:pw@host/v1", "\"https://***@host/v1\""},
      {"https://user@host", "\"https://***@host\""},
      {"https://a@b:c@host:1/p", "\"https://***@host:1/p\""},
      {"https://host/p@q?x=a@b#c@d", "\"https://host/p@q?x=a@b#c@d\""},
      {"https://host?x=a@b", "\"https://host?x=a@b\""},
      {"user:pw@host/p", "\"***@host/p\""},
      {"", "\"\""},
  };
  for (const auto& [url, debug] : rows) {
    // The function appends, so a fresh string for each row keeps the comparison to that row's
    // output.
    std::string out;
    json::append_debug_url(out, url);
    EXPECT_EQ(out, debug) << url;
  }
}

TEST(ModelRecords, DumpFillsOnlyAbsentListsFromTheCatalogue) {
  // Built under the same service address as the dumps below, so the lists can be compared whatever
  // that address is.
  const ModelsContext built_in = default_models_context();
  // The flags say which lists should come from the catalogue; where a flag is false, an empty list
  // is expected.
  struct Row {
    const char* json;
    bool builtin_transcription;
    bool builtin_conversation;
  };
  // An absent list is filled in, while a list that is present but empty stays empty. The two lists
  // are independent, and the array form follows the same rule: [[]] gives an empty first list and
  // leaves the second to the catalogue.
  const Row rows[] = {
      {R"({})", true, true},
      {R"({"transcription_models":[]})", false, true},
      {R"({"conversation_models":[]})", true, false},
      {R"({"transcription_models":[],"conversation_models":[]})", false, false},
      {R"([])", true, true},
      {R"([[]])", false, true},
      {R"([[],[]])", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto dump = from_value<ModelsContextDump>(nlohmann::json::parse(row.json));
    ASSERT_TRUE(dump.ok()) << dump.error();
    EXPECT_EQ(dump->transcription_models, row.builtin_transcription
                                              ? built_in.transcription_models
                                              : std::vector<TranscriptionModel>{});
    EXPECT_EQ(dump->conversation_models, row.builtin_conversation
                                             ? built_in.conversation_models
                                             : std::vector<ConversationModel>{});
  }
  EXPECT_EQ(from_value<ModelsContextDump>(nlohmann::json::parse(R"([[],[],[]])")).error(),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(from_value<ModelsContextDump>(nlohmann::json::parse(R"(5)")).error(),
            "invalid type: integer `5`, expected struct ModelsContextDump");
  EXPECT_EQ(from_value<ModelsContextDump>(nlohmann::json::parse(R"({"transcription_models":null})"))
                .error(),
            "invalid type: null, expected a sequence");

  // A dump that already holds the catalogue must come back unchanged, without anything added or
  // doubled by the defaults.
  ModelsContextDump stored{built_in.transcription_models, built_in.conversation_models};
  auto back = from_value<ModelsContextDump>(*to_value(stored));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, stored);
  // Empty lists are written as [] and not left out; if they were left out, reading them back would
  // bring in the catalogue.
  EXPECT_EQ(*to_text(ModelsContext{}), R"({"transcription_models":[],"conversation_models":[]})");
}

TEST(ModelCatalogue, TranscriptionModelsAreExactlyTheBuiltInFive) {
  // The members that differ between the built-in transcription models. The state is kept as a
  // flag, since a new catalogue has models that are downloaded or idle, but none in progress.
  struct Row {
    const char* name;
    const char* model;
    double size, parameters, vram;
    bool downloaded, is_local;
    double speed, intelligence;
  };
  // The first two rows are reached through a service: they are not local, have no size, and count
  // as downloaded from the start. The other three are local files that begin as idle. Order
  // matters, because the lists are compared index by index.
  const Row rows[] = {
      {"OpenAI Whisper", "use_openai", 0.0, 0.0, 0.0, true, false, 3.0, 5.0},
      {"voxtral-mini-2507", "use_mistral", 0.0, 0.0, 0.0, true, false, 3.0, 5.0},
      {"Whisper Tiny", "ggml-tiny.bin", 77.0, 0.39, 200.0, false, true, 5.0, 2.0},
      {"Whisper Base", "ggml-base.bin", 148.0, 0.74, 400.0, false, true, 4.0, 3.0},
      {"Whisper Small", "ggml-small.bin", 466.0, 0.244, 1200.0, false, true, 3.0, 4.0},
  };
  const auto models = default_models_context().transcription_models;
  // Besides checking the count, this stops the test before rows[i] could be read past the end of
  // the table.
  ASSERT_EQ(models.size(), std::size(rows));
  for (std::size_t i = 0; i < models.size(); ++i) {
    const Row& r = rows[i];
    // The two states are different types, so a conditional expression could not choose between
    // them; the variant starts as idle and is reassigned where needed.
    DownloadState state = download_state::Idle{};
    if (r.downloaded) state = download_state::Downloaded{};
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(models[i], (TranscriptionModel{r.name, r.model, r.size, r.parameters, r.vram, state,
                                             r.is_local, r.speed, r.intelligence}))
        << r.model;
  }
  // The fallback used for an absent list must give the same models as the default context.
  EXPECT_EQ(default_transcription_models_if_missing(), models);
}

TEST(ModelCatalogue, ConversationModelsAreTheServiceModels) {
  // Only these four members vary; the expected model below fills in the rest with the same values
  // for every row.
  struct Row {
    const char* name;
    const char* model;
    double speed, intelligence;
  };
  const Row rows[] = {
      {"GPT 4.1", "gpt-4.1", 4.0, 5.0},           {"GPT 4.1-mini", "gpt-4.1-mini", 4.0, 3.0},
      {"GPT 4.1-nano", "gpt-4.1-nano", 5.0, 3.0}, {"GPT 4o", "gpt-4o", 3.0, 4.0},
      {"GPT 4o-mini", "gpt-4o-mini", 4.0, 2.0},
  };
  // Must run before the lists are built, because the endpoint is put into each model at that time.
  set_service_api_base_url(
      "https://service.test/api");  // as the configuration gives it at the start
  const std::string endpoint = service_api_base_url() + "/v1";
  EXPECT_TRUE(endpoint.ends_with("/api/v1")) << endpoint;
  const auto models = default_models_context().conversation_models;
  ASSERT_EQ(models.size(), std::size(rows));
  for (std::size_t i = 0; i < models.size(); ++i) {
    const Row& r = rows[i];
    // The identifier appears three times: as the model itself, in its connection settings and as
    // the name of its vision model. No API key is stored, sizes are zero, and the model counts as
    // downloaded although it is not local.
    const ConversationModel expected{
        r.name,
        r.model,
        model_config::OpenAi{endpoint, r.model, std::nullopt, true, true},
        std::nullopt,
        VisionModel{r.model, std::nullopt, false},
        true,
        true,
        0.0,
        0.0,
        0.0,
        download_state::Downloaded{},
        false,
        r.speed,
        r.intelligence};
    EXPECT_EQ(models[i], expected) << r.model;
  }
  EXPECT_EQ(default_conversation_models_if_missing(), models);

  // The text form in declaration order, and the value form in byte-wise key order.
  EXPECT_EQ(
      *to_text(models[0]),
      R"({"name":"GPT 4.1","model":"gpt-4.1","config":{"openai":{"url":")" + endpoint +
          R"(","model":"gpt-4.1","api_key":null,"supports_vision":true,"supports_tools":true}},)"
          R"("repository":null,"vision":{"name":"gpt-4.1","repository":null,"is_local":false},)"
          R"("supports_tools":true,"supports_vision":true,"size":0.0,"parameters":0.0,"vram":0.0,)"
          R"("download_state":{"status":"downloaded"},"is_local":false,"speed":4.0,"intelligence":5.0})");
  EXPECT_EQ(
      value_to_text(*to_value(models[0])),
      R"({"config":{"openai":{"api_key":null,"model":"gpt-4.1","supports_tools":true,)"
      R"("supports_vision":true,"url":")" +
          endpoint +
          R"("}},"download_state":{"status":"downloaded"},"intelligence":5.0,"is_local":false,)"
          R"("model":"gpt-4.1","name":"GPT 4.1","parameters":0.0,"repository":null,"size":0.0,)"
          R"("speed":4.0,"supports_tools":true,"supports_vision":true,)"
          R"("vision":{"is_local":false,"name":"gpt-4.1","repository":null},"vram":0.0})");
}

TEST(ModelCatalogue, ServiceAddressIsTheOneItIsGiven) {
  // Kept so that the shared address can be put back for whichever test runs next.
  const std::string before = service_api_base_url();
  set_service_api_base_url("http://127.0.0.1:9/api");
  // The environment is the configuration's to read, not the catalogue's.
  ASSERT_EQ(setenv("DRAVIK_SERVICE_API_URL", "http://127.0.0.1:8/api", 1), 0);
  // Built while the setter and the environment variable name different ports, so the port found in
  // the models shows which of the two was used.
  const auto models = default_models_context().conversation_models;
  unsetenv("DRAVIK_SERVICE_API_URL");
  // The address can be restored before the checks, since the models already hold their own URLs.
  set_service_api_base_url(before);
  for (const auto& m : models) {
    // std::get throws if a model has another kind of configuration, which would also fail the
    // test.
    EXPECT_EQ(std::get<model_config::OpenAi>(m.config).url, "http://127.0.0.1:9/api/v1");
  }
}

TEST(ModelCatalogue, PredefinedConversationModelsByIdentifierAlone) {
  // The match is exact: a different case, a trailing space or a mere prefix such as "gpt-4" does
  // not count. "use_openai" is in the built-in catalogue too, but as a transcription model, so it
  // is not accepted here.
  const std::pair<const char*, bool> rows[] = {
      {"gpt-4.1", true},     {"gpt-4.1-mini", true}, {"gpt-4.1-nano", true}, {"gpt-4o", true},
      {"gpt-4o-mini", true}, {"GPT-4o", false},      {"gpt-4o ", false},     {"gpt-4", false},
      {"", false},           {"use_openai", false},
  };
  for (const auto& [model, predefined] : rows) {
    EXPECT_EQ(is_predefined_conversation_model(model), predefined) << model;
  }
}

}  // namespace
}  // namespace dravik
