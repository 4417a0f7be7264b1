// Service transcription against a fake service API that keeps every raw request: the form's
// parts in order with their headers, the request headers, every kind of answer, a service that
// hangs, and the transcription thread's choice between service and local transcription.
#include <gmock/gmock.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "conversation/pipeline.h"
#include "conversation/service_transcription.h"
#include "conversation/transcription_thread.h"
#include "records/models.h"
#include "state/state.h"
#include "support/http_server.h"
#include "support/models_world.h"

namespace dravik::testing {
namespace {
namespace fs = std::filesystem;

// One part of a multipart form. The defaulted comparison covers the whole header text and every
// byte of the value, so a changed header, a reordered header line or a cut recording makes two
// parts differ.
struct Part {
  std::string headers;  // the part's header lines, joined with "\n"
  std::string value;
  friend bool operator==(const Part&, const Part&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Part& p) {
    // Only the first 40 bytes are printed, which keeps binary audio from flooding the message of a
    // failed comparison; the comparison itself still uses the full value.
    return out << "{" << p.headers << " | " << p.value.substr(0, 40) << "}";
  }
};

struct Received {
  std::string path;
  std::string authorization;
  // Optional, so that a request without the x-provider header can be told from one that sends it
  // empty.
  std::optional<std::string> provider;
  std::string content_type;
  std::string body;
};

// Splits a multipart body by the boundary its content type names.
std::vector<Part> parts_of(const Received& request) {
  const std::string key = "boundary=";
  const auto at = request.content_type.find(key);
  if (at == std::string::npos) return {};
  // In the body each boundary is preceded by two dashes: the boundary `abc` shows up as `--abc`,
  // and the last one as `--abc--`. Everything after `boundary=` is taken, so the boundary has to
  // be unquoted and the last parameter of the content type.
  const std::string delimiter = "--" + request.content_type.substr(at + key.size());
  std::vector<Part> parts;
  std::size_t pos = request.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // Two more dashes mark the closing delimiter, after which no part follows.
    if (request.body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const std::size_t head_end = request.body.find("\r\n\r\n", pos);
    // A value ends at the line break in front of the next full delimiter, not at the first line
    // break, so audio that holds CRLF and dashes stays in one piece. If no blank line was found,
    // this search starts at npos and finds nothing either; the check below handles both cases.
    const std::size_t next = request.body.find("\r\n" + delimiter, head_end);
    // A broken body gives an empty list, not the parts read so far, so it cannot match a row by
    // its first parts.
    if (head_end == std::string::npos || next == std::string::npos) return {};
    std::string headers = request.body.substr(pos, head_end - pos);
    // Each pass searches from the start again; a replaced line break no longer matches, so the
    // loop ends.
    for (std::size_t i; (i = headers.find("\r\n")) != std::string::npos;)
      headers.replace(i, 2, "\n");
    // The 4 skips the blank line's CRLF CRLF. With head_end at 50 and next at 60 the value is the
    // 6 bytes from 54 to 59; the CRLF at 60 belongs to the delimiter.
    parts.push_back({headers, request.body.substr(head_end + 4, next - head_end - 4)});
    pos = request.body.find(delimiter, next + 2);
  }
  return parts;
}

// Stands in for the service on a real HTTP port. Handlers run on the server's threads while the
// test changes the answer and reads the requests, so both go through mutex_. release() works once
// and for good: after it, a hanging answer no longer waits.
class FakeService {
 public:
  FakeService() {
    // The server library would parse a form itself and hide the bytes sent: it is told the
    // body is opaque, and the header as sent is kept aside.
    http_.server().set_pre_routing_handler([](const httplib::Request& q, httplib::Response&) {
      // The hook gets a const request, but the content type must be changed before the body is
      // read, and this hook runs before that.
      auto& request = const_cast<httplib::Request&>(q);
      const std::string sent = request.get_header_value("Content-Type");
      // The headers are a multimap: without this erase the old type would stay beside the new one.
      request.headers.erase("Content-Type");
      request.headers.emplace("Content-Type", "application/octet-stream");
      request.headers.emplace("X-Sent-Content-Type", sent);
      // Unhandled lets the request go on to the handler registered below.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http_.server().Post(
        "/api/v1/audio/transcriptions", [this](const httplib::Request& q, httplib::Response& r,
                                               const httplib::ContentReader& reader) {
          Received received{q.path,
                            q.get_header_value("Authorization"),
                            std::nullopt,
                            q.get_header_value("X-Sent-Content-Type"),
                            {}};
          if (q.has_header("x-provider")) received.provider = q.get_header_value("x-provider");
          // The body arrives in pieces; returning true asks for the next one.
          reader([&](const char* data, std::size_t size) {
            received.body.append(data, size);
            return true;
          });
          // Locked only once the body is complete, so a slow upload does not block the test's
          // calls. The lock then stays until the answer is filled in, except during the wait
          // below, which gives it up.
          std::unique_lock lock(mutex_);
          // Kept before any hanging, so the test can see a request that has not been answered yet.
          received_.push_back(std::move(received));
          if (hang_) {
            // The 30 seconds bound the wait if nobody calls release(). The predicate makes it
            // return at once when release() came first, and ignores spurious wakeups.
            released_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
          }
          r.status = status_;
          r.set_content(answer_, "application/json");
        });
    http_.start();
  }
  // Wakes a handler that still waits before the server is stopped, so that it need not sit out its
  // 30 seconds.
  ~FakeService() {
    release();
    http_.stop();
  }
  // Applies to the requests that follow until the next call. As `hang` defaults to false, a plain
  // call also ends an earlier hang.
  void answer(int status, std::string body, bool hang = false) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
    hang_ = hang;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  // Returns a copy, so the caller can look through it while further requests come in.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::string base_url() const { return http_.base_url(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool hang_ = false;
  int status_ = 200;
  std::string answer_ = R"({"text":"hello"})";
  std::vector<Received> received_;
  // Declared last, so it is built after the fields its handlers use and destroyed before them.
  HttpServer http_;
};

class ServiceTranscription : public ModelsTest {
 protected:
  // Points the service at the fake and writes the recording. The HTTP settings are put back to
  // their defaults because they live outside the fixture and one test below shortens them.
  void SetUp() override {
    ModelsTest::SetUp();
    set_service_api_base_url(service.base_url() + "/api");
    conversation::set_transcription_http_settings({});
    fs::create_directories(home() / "audio");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test reads it. Binary mode keeps the bytes as they are.
    std::ofstream(recording, std::ios::binary) << audio;
  }

  FakeService service;
  // The length 16 is needed because the literal holds zero bytes; without it the string would end
  // after RIFF. The tail has a CRLF followed by two dashes, which looks like the start of a
  // delimiter and must still arrive as part of the value.
  const std::string audio = std::string("RIFF\0\0\0\0WAVEdata", 16) + "\x01\x02\r\n--x";
  // Set while the fixture is constructed, so home() has to be valid before SetUp runs. The file
  // name must match the one in kFileHeaders.
  const fs::path recording = home() / "audio" / "recording_20260101_120000.wav";
};

const std::string kFileHeaders =
    "Content-Disposition: form-data; name=\"file\"; filename=\"recording_20260101_120000.wav\"\n"
    "Content-Type: audio/wav";
Part text_part(const std::string& name, const std::string& value) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"", value};
}

TEST_F(ServiceTranscription, SendsTheFormTheServiceExpects) {
  struct Row {
    const char* name;
    std::vector<std::string> dictionary;
    std::optional<std::string> token;
    // A function for each row lets both services share the table, although only whisper takes a
    // language.
    std::function<Result<std::string>(const std::string&, const std::optional<std::string>&)> run;
    std::vector<Part> parts;
    std::string authorization;
    std::optional<std::string> provider;
  };
  // The parts are compared in order. Auto leaves the language part out, while Polish puts `pl`
  // between the response format and the prompt. An empty dictionary still sends the prompt, with
  // nothing after "Glossary: ".
  const Row rows[] = {
      {"whisper, language auto, empty dictionary",
       {},
       std::string("tok-1"),
       [](const std::string& p, const std::optional<std::string>& t) {
         return conversation::transcribe_with_service_whisper(p, t, Language::Auto);
       },
       {{kFileHeaders, audio},
        text_part("model", "whisper-1"),
        text_part("response_format", "json"),
        text_part("prompt", "Glossary: ")},
       "Bearer tok-1",
       std::nullopt},
      {"whisper, Polish, two words, no token",
       {"alpha", "beta"},
       std::nullopt,
       [](const std::string& p, const std::optional<std::string>& t) {
         return conversation::transcribe_with_service_whisper(p, t, Language::Polish);
       },
       {{kFileHeaders, audio},
        text_part("model", "whisper-1"),
        text_part("response_format", "json"),
        text_part("language", "pl"),
        text_part("prompt", "Glossary: alpha, beta")},
       // Without a token no Authorization header goes out at all.
       "",
       std::nullopt},
      {"voxtral: neither language nor dictionary",
       {"alpha"},
       std::string("tok-2"),
       [](const std::string& p, const std::optional<std::string>& t) {
         return conversation::transcribe_with_service_voxtral(p, t);
       },
       {{kFileHeaders, audio}, text_part("model", "voxtral-mini-2507")},
       "Bearer tok-2",
       std::string("use_mistral")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The dictionary goes in through the state, as neither transcription function takes it as an
    // argument.
    update_state([&](AppStateContext& s) { s.conversation_context.dictionary = row.dictionary; });
    // The fake keeps the requests of earlier rows, so the count is taken first and exactly one
    // more is expected.
    const std::size_t before = service.received().size();
    auto text = row.run(recording.string(), row.token);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "hello");
    auto received = service.received();
    ASSERT_EQ(received.size(), before + 1);
    const Received& request = received.back();
    EXPECT_EQ(request.path, "/api/v1/audio/transcriptions");
    EXPECT_EQ(request.authorization, row.authorization);
    EXPECT_EQ(request.provider, row.provider);
    EXPECT_THAT(request.content_type, ::testing::StartsWith("multipart/form-data; boundary="));
    // The file part names the recording alone, never the user's folders.
    EXPECT_EQ(parts_of(request), row.parts);
  }
}

TEST_F(ServiceTranscription, TurnsEveryAnswerIntoTextOrAnError) {
  struct Row {
    int status;
    std::string body;
    Result<std::string> expected;
  };
  // The text is trimmed at both ends, and an array is accepted as well, its first element read as
  // the text. An empty text is a success, but a missing or non-string one is an error. Other
  // statuses put the body into the error as it came.
  const Row rows[] = {
      {200, "{\"text\":\"  Hello there \\n\",\"duration\":2}", std::string("Hello there")},
      {200, R"(["only text"])", std::string("only text")},
      {200, R"({"text":""})", std::string("")},
      {200, R"({"other":1})", Error{"error decoding response body: missing field `text`"}},
      {200, R"({"text":5})",
       Error{"error decoding response body: invalid type: expected struct TranscriptionResponse"}},
      {401, R"({"error":"bad token"})", Error{R"(OpenAI API error: {"error":"bad token"})"}},
      {500, "", Error{"OpenAI API error: "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    service.answer(row.status, row.body);
    auto text =
        conversation::transcribe_with_service_whisper(recording.string(), "t", Language::Auto);
    // Both sides must agree on success or failure before either is read, since the value exists
    // only in one case and the error only in the other.
    ASSERT_EQ(text.ok(), row.expected.ok()) << (text.ok() ? *text : text.error());
    if (text.ok()) {
      EXPECT_EQ(*text, *row.expected);
    } else {
      EXPECT_EQ(text.error(), row.expected.error());
    }
  }
  auto bad_json = conversation::transcribe_with_service_voxtral(recording.string(), "t");
  service.answer(200, "not json");
  bad_json = conversation::transcribe_with_service_voxtral(recording.string(), "t");
  ASSERT_FALSE(bad_json.ok());
  // Only the start is compared, because the parser's own wording follows it.
  EXPECT_THAT(bad_json.error(), ::testing::StartsWith("error decoding response body: "));
}

// A broken or hostile service cannot fill the memory: a transcription is read up to 16 MiB and
// an error text up to 64 KiB, whose rest is dropped with a note.
TEST_F(ServiceTranscription, AnswersAreReadUpToTheirBound) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    Result<std::string> expected;
  };
  // The wrapper counts towards the bound. It is 11 bytes long, so the text gets 16,777,216 - 11 =
  // 16,777,205 bytes and the whole body is exactly 16 MiB. The second row adds one `t` and is one
  // byte too long.
  const std::string frame = R"({"text":""})";
  const std::string text_of_bound((16u << 20) - frame.size(), 't');
  const std::string error_of_bound(64u << 10, 'e');
  // The two bounds act differently: a transcription that is too long is refused as a whole, while
  // an error text keeps its first 65,536 bytes and gets a note in place of the rest.
  const Row rows[] = {
      {"a transcription of 16 MiB", 200, R"({"text":")" + text_of_bound + R"("})", text_of_bound},
      {"a transcription larger than 16 MiB", 200, R"({"text":")" + text_of_bound + R"(t"})",
       Error{"the answer is larger than 16 MiB"}},
      {"an error text of 64 KiB", 500, error_of_bound,
       Error{"OpenAI API error: " + error_of_bound}},
      {"an error text larger than 64 KiB", 500, error_of_bound + "and more",
       Error{"OpenAI API error: " + error_of_bound +
             " [the rest of the answer, past 64 KiB, was dropped]"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service.answer(row.status, row.body);
    auto text =
        conversation::transcribe_with_service_whisper(recording.string(), "t", Language::Auto);
    ASSERT_EQ(text.ok(), row.expected.ok()) << (text.ok() ? "a text" : text.error().substr(0, 200));
    if (text.ok()) {
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, up to 16 MiB each,
      // when they differ.
      EXPECT_TRUE(*text == *row.expected) << "a text of " << text->size() << " bytes";
    } else {
      EXPECT_TRUE(text.error() == row.expected.error()) << text.error().substr(0, 200);
    }
  }
}

TEST_F(ServiceTranscription, AMissingRecordingFailsBeforeAnyRequest) {
  auto text = conversation::transcribe_with_service_whisper((home() / "gone.wav").string(), "t",
                                                            Language::Auto);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(service.received().empty());
}

// The thread posts exactly one result for each dictation; a hung service ends in an error.
TEST_F(ServiceTranscription, TheThreadPostsOneResultWhateverTheServiceDoes) {
  // The idle timeout of 2 seconds ends the hung row long before the fake's own 30 seconds are
  // over, and it is the number in that row's expected message.
  conversation::set_transcription_http_settings(
      {.connect_timeout = std::chrono::seconds(5), .idle_timeout = std::chrono::seconds(2)});
  update_state([](AppStateContext& s) { s.account_context.account.token = "tok-3"; });
  struct Row {
    const char* name;
    std::string model;
    bool hang;
    std::string event;
    std::string payload;
  };
  const Row rows[] = {
      {"service whisper", "use_openai", false, "ActionTranscriptionSuccess", "hello"},
      {"service voxtral", "use_mistral", false, "ActionTranscriptionSuccess", "hello"},
      {"hung service", "use_openai", true, "ActionTranscriptionError", "no data received for 2 s"},
      // Ids are compared whole and with case: anything else names a local model file.
      {"not quite a service id", "Use_openai", false, "ActionTranscriptionError",
       "Failed to get transcription model"},
      {"a blank after it", "use_mistral ", false, "ActionTranscriptionError",
       "Failed to get transcription model"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service.answer(200, R"({"text":"hello"})", row.hang);
    // Marks where this row's events begin, so that neither the wait nor the count below picks up a
    // result of an earlier row.
    const std::size_t from = delivered_names().size();
    conversation::start_transcription_thread(
        {conversation::current_generation(), row.model, recording.string(), Language::Auto});
    // Waits for either kind of result, so a row that ends the wrong way fails on the event's name
    // and not on a timeout.
    auto result = wait_for_event(
        [](const Event& e) {
          return std::holds_alternative<events::ActionTranscriptionSuccess>(e) ||
                 std::holds_alternative<events::ActionTranscriptionError>(e);
        },
        from);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(event_name(*result), row.event);
    if (auto* ok = std::get_if<events::ActionTranscriptionSuccess>(&*result)) {
      EXPECT_EQ(ok->value, row.payload);
    } else {
      EXPECT_EQ(std::get<events::ActionTranscriptionError>(*result).value, row.payload);
    }
    // A second result could come after the first, so the events are counted only after settling.
    settle();
    std::size_t results = 0;
    auto names = delivered_names();
    for (std::size_t i = from; i < names.size(); ++i) {
      results += names[i] == "ActionTranscriptionSuccess" || names[i] == "ActionTranscriptionError";
    }
    EXPECT_EQ(results, 1u);
  }
  // The last two rows never reach the service, so this is the hung row's request, recorded before
  // its handler began to wait. It shows that the thread takes the token from the account in the
  // state.
  EXPECT_EQ(service.received().back().authorization, "Bearer tok-3");
  service.release();
}

}  // namespace
}  // namespace dravik::testing
