/*
 * Sends a recorded audio file to the service's transcription endpoint as a multipart form and
 * returns the text it answers with. The two public transcribe functions each read the whole file
 * into memory, build their own list of form parts and headers, and hand both to send_form, which
 * does the request, the error handling and the decoding for either model. Failures come back as an
 * Error in the Result. The HTTP settings are the one piece of state kept here, shared by all
 * requests behind a mutex.
 */
#include "conversation/service_transcription.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "conversation/llm_round.h"
#include "conversation/log.h"
#include "json/node.h"
#include "llm/openai_client.h"
#include "models/local_transcription.h"
#include "records/languages_json.h"
#include "records/models.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

// A transcription is text of at most some hours of speech; more is a broken or hostile server.
constexpr std::size_t kMaxAnswerBytes = 16u << 20;

// The mutex guards the settings, which one thread may replace while another starts a request.
struct SettingsHolder {
  std::mutex mutex;
  llm::HttpClientSettings settings;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
SettingsHolder& holder() {
  static SettingsHolder h;
  return h;
}

// The value goes into the body byte for byte, while both names pass through header_quoted.
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> file_name;  // a file part, sent as audio/wav
};

// A part header carries the name in quotes: characters that would end the header are escaped
// the way browsers escape them.
std::string header_quoted(const std::string& text) {
  // For example, a file called a"b.wav is sent as a%22b.wav; a percent sign already in the name
  // stays as it is.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Four random 32-bit numbers, each padded to eight hex digits, follow the prefix: 7 + 32 = 39
// characters. Nothing searches the parts for the boundary, so its randomness is what keeps it from
// occurring inside the audio.
std::string new_boundary() {
  std::random_device random;
  std::string boundary = "dravik-";
  for (int i = 0; i < 4; ++i) boundary += fmt::format("{:08x}", random());
  return boundary;
}

std::string multipart_body(const std::vector<FormPart>& parts, const std::string& boundary) {
  std::string body;
  for (const FormPart& part : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + header_quoted(part.name) + "\"";
    if (part.file_name) {
      body += "; filename=\"" + header_quoted(*part.file_name) + "\"\r\n";
      body += "Content-Type: audio/wav";
    }
    // The first line break ends the last header line, and the second makes the empty line that
    // separates headers from content.
    body += "\r\n\r\n";
    body += part.value;
    body += "\r\n";
  }
  // The two dashes after the boundary mark the end of the form; without them the receiver would
  // expect another part.
  body += "--" + boundary + "--\r\n";
  return body;
}

// An empty file is no error here: it gives an empty string.
Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{fmt::format("{} (os error {})", std::strerror(errno), errno)};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{fmt::format("{} (os error {})", std::strerror(errno), errno)};
  return bytes;
}

// {"text": "..."} (other keys ignored) or ["..."].
Result<std::string> decode_transcription(const std::string& body) {
  auto node = json::parse_text(body);
  if (!node) return Error{"error decoding response body: " + node.error()};
  const nlohmann::json value = json::node_to_value(*node);
  if (value.is_object()) {
    auto text = value.find("text");
    if (text == value.end()) return Error{"error decoding response body: missing field `text`"};
    if (text->is_string()) return text->get<std::string>();
  } else if (value.is_array() && value.size() == 1 && value[0].is_string()) {
    return value[0].get<std::string>();
  }
  // Reached when the shape is wrong, such as {"text": null}, an empty array or an array of two
  // strings; an object without the key has already returned its own error.
  return Error{"error decoding response body: invalid type: expected struct TranscriptionResponse"};
}

// Text of nothing but whitespace becomes an empty string, which send_form returns as a success.
// For " hi\n", first is 1 and last is 2, so two characters are kept.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

// The account's bearer token; no header at all without one.
std::vector<llm::HttpHeader> signed_in_headers(const std::optional<std::string>& token) {
  // send_form takes the presence of this header as the sign of a signed-in user, so an empty one
  // must not be added.
  std::vector<llm::HttpHeader> headers;
  if (auto authorization = llm::bearer_authorization(token))
    headers.push_back({"Authorization", std::move(*authorization)});
  return headers;
}

Result<std::string> send_form(std::vector<FormPart> parts, std::vector<llm::HttpHeader> headers,
                              const llm::CancelToken& cancel) {
  llm::HttpClientSettings settings;
  {
    // The settings are copied out so that the lock is not held during the upload, which would
    // block other requests and the setter.
    std::lock_guard lock(holder().mutex);
    settings = holder().settings;
  }
  const std::string boundary = new_boundary();
  llm::HttpRequest request;
  request.method = llm::HttpMethod::Post;
  request.url = service_api_base_url() + "/v1/audio/transcriptions";
  request.headers = std::move(headers);
  request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  request.body = multipart_body(parts, boundary);

  const llm::HttpClient client(settings);
  auto response = client.open(request, cancel);
  if (!response) return Error{response.error()};
  if (response->status() < 200 || response->status() >= 300) {
    auto error_text = response->read_error_text();
    // When the error body cannot be read either, the reading error is returned in place of the
    // status message, and nothing is logged here.
    if (!error_text) return Error{error_text.error()};
    std::string message = "OpenAI API error: " + *error_text;
    if (llm::is_busy_status(response->status())) {
      message += " " + llm::retry_advice("The transcription service", llm::retry_after(*response));
    }
    conversation_log().error("{}", message);
    // Looks in request.headers because the headers parameter was moved from above.
    const bool signed_in =
        std::any_of(request.headers.begin(), request.headers.end(),
                    [](const auto& header) { return header.name == "Authorization"; });
    // A 401 with a token sent keeps the service's own message; only without one is the user told
    // to sign in.
    if (response->status() == 401 && !signed_in) return Error{kNotSignedIn};
    return Error{message};
  }
  auto body = response->read_to_end(kMaxAnswerBytes);
  if (!body) return Error{body.error()};
  auto text = decode_transcription(*body);
  if (!text) return Error{text.error()};
  return trimmed(*text);
}

// The recording's name alone: the service has no use for the user's folders.
FormPart file_part(const std::string& path, std::string bytes) {
  return {"file", std::move(bytes), std::filesystem::path(path).filename().string()};
}

std::string language_code(Language language) {
  for (const auto& c : json::Enum<Language>::cases) {
    if (c.value == language) return std::string(c.name);
  }
  // Covers a value missing from the enum's table.
  return "auto";
}

}  // namespace

// Applies to requests that start afterwards; one already under way keeps the copy it took.
void set_transcription_http_settings(llm::HttpClientSettings settings) {
  std::lock_guard lock(holder().mutex);
  holder().settings = settings;
}

Result<std::string> transcribe_with_service_whisper(const std::string& audio_path,
                                                    const std::optional<std::string>& token,
                                                    Language language,
                                                    const llm::CancelToken& cancel) {
  auto bytes = read_file(audio_path);
  if (!bytes) return Error{bytes.error()};
  const std::vector<std::string> dictionary = get_state().conversation_context.dictionary;
  std::vector<FormPart> parts;
  parts.push_back(file_part(audio_path, std::move(*bytes)));
  parts.push_back({"model", "whisper-1", std::nullopt});
  parts.push_back({"response_format", "json", std::nullopt});
  // For Auto the field is left out altogether instead of sending "auto" as a language.
  if (language != Language::Auto)
    parts.push_back({"language", language_code(language), std::nullopt});
  parts.push_back({"prompt", models::glossary_prompt(dictionary), std::nullopt});
  return send_form(std::move(parts), signed_in_headers(token), cancel);
}

// Takes no language and sends no prompt, so the user's dictionary has no influence on this model's
// request.
Result<std::string> transcribe_with_service_voxtral(const std::string& audio_path,
                                                    const std::optional<std::string>& token,
                                                    const llm::CancelToken& cancel) {
  auto bytes = read_file(audio_path);
  if (!bytes) return Error{bytes.error()};
  std::vector<FormPart> parts;
  parts.push_back(file_part(audio_path, std::move(*bytes)));
  parts.push_back({"model", "voxtral-mini-2507", std::nullopt});
  std::vector<llm::HttpHeader> headers = signed_in_headers(token);
  headers.push_back({"x-provider", "use_mistral"});
  return send_form(std::move(parts), std::move(headers), cancel);
}

}  // namespace dravik::conversation
