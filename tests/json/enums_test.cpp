/*
 * Checks how enums and variants are read from and written to JSON in each supported form: plain
 * names, externally tagged, internally tagged and untagged. The types come first, then the
 * specializations that describe them to the codec, then tables of cases that `check` runs through
 * reading and writing back. The exact error texts are part of what is tested. A last test reads a
 * nested record to see how much of a faulty value an error shows and where it says the fault lies.
 */
#include <gtest/gtest.h>

#include "json/api.h"

namespace dravik::json {
namespace {

enum class Mode { Idle, Busy, Gone };

namespace state {
struct Idle {};
struct Running {
  std::string name;
  std::uint32_t pid = 0;
};
struct Failed {
  std::string reason;
};
struct Paused {
  double progress = 0;
};
}  // namespace state
using State = std::variant<state::Idle, state::Running, state::Failed, state::Paused>;

namespace download {
struct NotStarted {};
struct Downloading {
  double progress = 0;
};
}  // namespace download
using Download = std::variant<download::NotStarted, download::Downloading>;

// Text and Call have no field name in common, so the untagged Message can be told apart by its
// fields alone.
struct Text {
  std::string text;
};
struct Call {
  std::string call;
  std::uint32_t index = 0;
};
namespace message {
struct TextMessage {
  Text value;
};
struct CallMessage {
  Call value;
};
}  // namespace message
using Message = std::variant<message::TextMessage, message::CallMessage>;

struct Job {
  Mode mode = Mode::Idle;
  std::string name;
  std::vector<Download> downloads;
};

}  // namespace

// The unnamed namespace is closed before this point because a specialization has to stand in a
// namespace that encloses the template it specializes. `Gone` is given two names: `gone` in JSON
// and `Gone` in debug text.
template <>
struct Enum<Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::array cases = {EnumCase<Mode>{Mode::Idle, "Idle"},
                                       EnumCase<Mode>{Mode::Busy, "Busy"},
                                       EnumCase<Mode>{Mode::Gone, "gone", "Gone"}};
};

template <>
struct Record<state::Idle> {
  static constexpr std::string_view name = "Idle";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
// The tuple shape is written as an array in field order, such as `["a",5]`. The names `0` and `1`
// don't appear in the JSON.
template <>
struct Record<state::Running> {
  static constexpr std::string_view name = "Running";
  static constexpr Shape shape = Shape::Tuple;
  static constexpr auto fields =
      std::make_tuple(field("0", &state::Running::name), field("1", &state::Running::pid));
};
// The newtype shape writes its one field bare, without an array or object around it:
// `{"Failed":"why"}`.
template <>
struct Record<state::Failed> {
  static constexpr std::string_view name = "Failed";
  static constexpr Shape shape = Shape::Newtype;
  static constexpr auto fields = std::make_tuple(field("0", &state::Failed::reason));
};
// With no shape given, the fields are written as an object under their names.
template <>
struct Record<state::Paused> {
  static constexpr std::string_view name = "Paused";
  static constexpr auto fields = std::make_tuple(field("progress", &state::Paused::progress));
};
template <>
struct VariantEnum<State> {
  static constexpr std::string_view name = "State";
  static constexpr EnumForm form = EnumForm::External;
};

// `name` is the tag's value in JSON, while `debug_name` appears in debug text and in messages such
// as `Download::Downloading`. Reading accepts `downloading` and refuses `Downloading`.
template <>
struct Record<download::NotStarted> {
  static constexpr std::string_view name = "not_started";
  static constexpr std::string_view debug_name = "NotStarted";
  static constexpr Shape shape = Shape::Unit;
  static constexpr auto fields = std::tuple<>();
};
template <>
struct Record<download::Downloading> {
  static constexpr std::string_view name = "downloading";
  static constexpr std::string_view debug_name = "Downloading";
  static constexpr auto fields =
      std::make_tuple(field("progress", &download::Downloading::progress));
};
template <>
struct VariantEnum<Download> {
  static constexpr std::string_view name = "Download";
  static constexpr EnumForm form = EnumForm::InternallyTagged;
  static constexpr std::string_view tag = "status";
};

template <>
struct Record<Text> {
  static constexpr std::string_view name = "Text";
  static constexpr auto fields = std::make_tuple(field("text", &Text::text));
};
template <>
struct Record<Call> {
  static constexpr std::string_view name = "Call";
  static constexpr auto fields =
      std::make_tuple(field("call", &Call::call), field("index", &Call::index));
};
template <>
struct Record<message::TextMessage> {
  static constexpr std::string_view name = "Text";
  static constexpr Shape shape = Shape::Newtype;
  static constexpr auto fields = std::make_tuple(field("0", &message::TextMessage::value));
};
template <>
struct Record<message::CallMessage> {
  static constexpr std::string_view name = "Call";
  static constexpr Shape shape = Shape::Newtype;
  static constexpr auto fields = std::make_tuple(field("0", &message::CallMessage::value));
};
// Without a tag the order of the alternatives in Message matters, since the first that reads wins.
template <>
struct VariantEnum<Message> {
  static constexpr std::string_view name = "Message";
  static constexpr EnumForm form = EnumForm::Untagged;
};

template <>
struct Record<Job> {
  static constexpr std::string_view name = "Job";
  static constexpr auto fields = std::make_tuple(
      field("mode", &Job::mode), field("name", &Job::name), field("downloads", &Job::downloads));
};

namespace {

// One input and its outcome: an error text, or the text written back. Without `written` the output
// must equal the input, so such an input has to be in the writer's own layout.
struct Case {
  const char* json;
  const char* error;  // nullptr: reads and writes back as `written`
  const char* written = nullptr;
};

// Reads the case as a T and compares either the error or the text written back. A failed ASSERT
// leaves just this function, so the remaining rows of the table still run.
template <class T>
void check(const Case& c) {
  auto r = from_value<T>(nlohmann::json::parse(c.json));
  if (c.error) {
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
    return;
  }
  ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
  EXPECT_EQ(*to_text(*r), c.written ? c.written : c.json) << c.json;
}

TEST(PlainEnums, Table) {
  // A plain name may also come as an object with that name as its single key and null as the
  // value. It is written back as the bare string.
  const Case cases[] = {
      {R"("Idle")", nullptr},
      {R"("gone")", nullptr},
      {R"({"Idle":null})", nullptr, R"("Idle")"},
      {R"({"Idle":1})", "invalid type: integer `1`, expected unit"},
      {R"({"Idle":null,"Busy":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"("idle")", "unknown variant `idle`, expected one of `Idle`, `Busy`, `gone`"},
  };
  for (const auto& c : cases) check<Mode>(c);
  EXPECT_EQ(debug_text(Mode::Gone), "Gone");
}

// One name stands alone and two are joined by `or`; the longer lists in the other tables begin
// with `one of`.
TEST(PlainEnums, UnknownVariantListsOneOrTwoNames) {
  const std::string_view one[] = {"A"};
  const std::string_view two[] = {"A", "B"};
  EXPECT_EQ(expected_names(one, 1), "`A`");
  EXPECT_EQ(expected_names(two, 2), "`A` or `B`");
}

TEST(ExternallyTagged, Table) {
  // A bare string suits just the unit variant, and the error for any other names the shape it
  // needed. An empty array for Running is reported as a unit value, not as length 0, while one
  // element too few or too many is reported by length.
  const Case cases[] = {
      {R"("Idle")", nullptr},
      {R"({"Running":["a",5]})", nullptr},
      {R"({"Failed":"why"})", nullptr},
      {R"({"Paused":{"progress":0.5}})", nullptr},
      {R"("Running")", "invalid type: unit variant, expected tuple variant"},
      {R"("Failed")", "invalid type: unit variant, expected newtype variant"},
      {R"("Paused")", "invalid type: unit variant, expected struct variant"},
      {R"({"Running":["a"]})",
       "invalid length 1, expected tuple variant State::Running with 2 elements"},
      {R"({"Running":["a",5,6]})", "invalid length 3, expected fewer elements in array"},
      {R"({"Running":[]})", "invalid type: unit value, expected tuple variant State::Running"},
      {R"({"Running":"a"})", "invalid type: string \"a\", expected tuple variant"},
      {R"({"Paused":[0.5]})", "invalid type: sequence, expected struct variant"},
      {R"({"Paused":{}})", "missing field `progress`"},
      {R"({"Failed":5})", "invalid type: integer `5`, expected a string"},
      {R"({"Nope":5})",
       "unknown variant `Nope`, expected one of `Idle`, `Running`, `Failed`, `Paused`"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
  };
  for (const auto& c : cases) check<State>(c);
  EXPECT_EQ(debug_text(State{state::Running{"a", 5}}), "Running(\"a\", 5)");
  EXPECT_EQ(debug_text(State{state::Paused{0.5}}), "Paused { progress: 0.5 }");
  EXPECT_EQ(debug_text(State{state::Idle{}}), "Idle");
  EXPECT_EQ(value_to_text(*to_value(State{state::Running{"a", 5}})), R"({"Running":["a",5]})");
}

TEST(InternallyTagged, Table) {
  // An array is read too, with the tag first and the fields after it. Lengths in errors leave the
  // tag out: `["downloading",0.25,1]` is reported as length 2. A unit variant ignores extra
  // fields, and the tag may stand anywhere in an object.
  const Case cases[] = {
      {R"({"status":"downloading","progress":0.5})", nullptr},
      {R"({"progress":0.5,"status":"downloading"})", nullptr,
       R"({"status":"downloading","progress":0.5})"},
      {R"({"status":"not_started","progress":"ignored"})", nullptr, R"({"status":"not_started"})"},
      {R"(["downloading",0.25])", nullptr, R"({"status":"downloading","progress":0.25})"},
      {R"(["downloading",0.25,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["downloading"])",
       "invalid length 0, expected struct variant Download::Downloading with 1 element"},
      {R"([])", "missing field `status`"},
      {R"({"progress":0.5})", "missing field `status`"},
      {R"({"status":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"status":"Downloading"})",
       "unknown variant `Downloading`, expected `not_started` or `downloading`"},
      {R"({"status":"downloading"})", "missing field `progress`"},
      {R"("downloading")",
       "invalid type: string \"downloading\", expected internally tagged enum Download"},
  };
  for (const auto& c : cases) check<Download>(c);
  // The direct text writer puts the tag first, but nlohmann::json keeps object keys sorted by
  // default, so going through a value puts `progress` before `status`.
  EXPECT_EQ(value_to_text(*to_value(Download{download::Downloading{0.5}})),
            R"({"progress":0.5,"status":"downloading"})");
  EXPECT_EQ(debug_text(Download{download::NotStarted{}}), "NotStarted");
}

TEST(Untagged, FirstMatchingVariantWins) {
  // The third input fits both alternatives and reads as Text, which drops the call. When no
  // alternative fits, the error doesn't say why each was refused, even if just `index` is missing.
  const Case cases[] = {
      {R"({"text":"hi"})", nullptr},
      {R"({"call":"f","index":1})", nullptr},
      {R"({"text":"hi","call":"f","index":1})", nullptr, R"({"text":"hi"})"},
      {R"({"call":"f"})", "data did not match any variant of untagged enum Message"},
      {R"(5)", "data did not match any variant of untagged enum Message"},
  };
  for (const auto& c : cases) check<Message>(c);
  EXPECT_EQ(debug_text(Message{message::TextMessage{Text{"hi"}}}), "Text(Text { text: \"hi\" })");
}

// Refusals of outside calls quote a cut piece of a flood of input; the saved state's
// errors name the place and the kind, never the value.
TEST(ReadErrors, ShowTheFaultedInputAsAsked) {
  const std::string flood(100, 'x');
  // A cut quote keeps 64 characters and adds an ellipsis. The short `idle` below is quoted in
  // full, with no ellipsis.
  const std::string cut = std::string(64, 'x') + "\u2026";
  auto job = [](nlohmann::json mode, nlohmann::json name, nlohmann::json downloads) {
    return nlohmann::json{
        {"mode", std::move(mode)}, {"name", std::move(name)}, {"downloads", std::move(downloads)}};
  };
  const nlohmann::json none = nlohmann::json::array();
  const nlohmann::json tagged = nlohmann::json::array({{{"status", flood}}});
  // The first element is valid so that the fault lies in the second, which the path must then show
  // as `downloads[1].progress`.
  const nlohmann::json progress = nlohmann::json::array(
      {{{"status", "not_started"}}, {{"status", "downloading"}, {"progress", flood}}});
  struct Row {
    const char* name;
    nlohmann::json value;
    ValueQuote quote;
    std::string message;
  };
  const std::string modes = "expected one of `Idle`, `Busy`, `gone`";
  // The same faulty input is repeated under different quote settings, so the rows differ in the
  // wording alone. The place is added just for None, and a fault in the value as a whole is said
  // to be `at the top`.
  const Row rows[] = {
      {"variant, whole", job(flood, "n", none), ValueQuote::Whole,
       "unknown variant `" + flood + "`, " + modes},
      {"variant, cut", job(flood, "n", none), ValueQuote::Cut,
       "unknown variant `" + cut + "`, " + modes},
      {"variant, none", job(flood, "n", none), ValueQuote::None,
       "unknown variant, " + modes + " at mode"},
      {"short variant, cut", job("idle", "n", none), ValueQuote::Cut,
       "unknown variant `idle`, " + modes},
      {"number, whole", job("Idle", 5, none), ValueQuote::Whole,
       "invalid type: integer `5`, expected a string"},
      {"number, none", job("Idle", 5, none), ValueQuote::None,
       "invalid type: integer, expected a string at name"},
      {"boolean, none", job("Idle", true, none), ValueQuote::None,
       "invalid type: boolean, expected a string at name"},
      {"tag, cut", job("Idle", "n", tagged), ValueQuote::Cut,
       "unknown variant `" + cut + "`, expected `not_started` or `downloading`"},
      {"tag, none", job("Idle", "n", tagged), ValueQuote::None,
       "unknown variant, expected `not_started` or `downloading` at downloads[0].status"},
      {"text in a list, whole", job("Idle", "n", progress), ValueQuote::Whole,
       "invalid type: string \"" + flood + "\", expected f64"},
      {"text in a list, cut", job("Idle", "n", progress), ValueQuote::Cut,
       "invalid type: string \"" + cut + "\", expected f64"},
      {"text in a list, none", job("Idle", "n", progress), ValueQuote::None,
       "invalid type: string, expected f64 at downloads[1].progress"},
      {"the whole value, none", "text", ValueQuote::None,
       "invalid type: string, expected struct Job at the top"},
  };
  for (const Row& row : rows) {
    Result<Job> read = from_value<Job>(row.value, row.quote);
    ASSERT_FALSE(read.ok()) << row.name;
    EXPECT_EQ(read.error(), row.message) << row.name;
  }
}

}  // namespace
}  // namespace dravik::json
