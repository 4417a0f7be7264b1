/*
 * Checks whether a transcript opens with a persona's voice command, cuts the command off and
 * switches the live state to that persona. apply_voice_command drives the steps: matching compares
 * text with its spaces squeezed out, while cutting compares text that keeps its word breaks, so a
 * persona can match and the transcript still come back uncut. Case folding and composition work on
 * copies; the cut uses byte offsets into the caller's own text, so what remains keeps its case and
 * accents.
 */
#include "conversation/voice_command.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.h"
#include "state/processor.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

// Calls `visit(offset, code_point)` for each character; an ill-formed byte counts as one
// character that is neither white space nor alphabetic.
template <class Visit>
void for_each_char(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c = 0;
    // U8_NEXT moves i past the character and makes c negative for ill-formed bytes, hence the c >=
    // 0 tests before a character's properties are asked for.
    U8_NEXT(bytes, i, length, c);
    if (!visit(static_cast<std::size_t>(at), c)) return;
  }
}

bool is_white_space(UChar32 c) {
  return c >= 0 && dravik::is_white_space(static_cast<char32_t>(c));
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale gives the same result under any user locale; Turkish rules would turn "I" into
  // a dotless i and break the match.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString normalized = nfc->normalize(unicode, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for_each_char(text, [&](std::size_t at, UChar32 c) {
    if (is_white_space(c)) {
      if (in_word) words.emplace_back(text.substr(word_start, at - word_start));
      in_word = false;
    } else if (!in_word) {
      word_start = at;
      in_word = true;
    }
    return true;
  });
  if (in_word) words.emplace_back(text.substr(word_start));
  return words;
}

std::string join(const std::vector<std::string>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

std::string normalize_voice_text(std::string_view text) {
  // Composition comes last because lower-casing can itself yield decomposed text: U+0130 becomes
  // "i" and a combining dot.
  std::string lowered = to_nfc(to_lower(text));
  // "Hey, Bot." becomes "heybot". Erasing single bytes cannot split a character, as UTF-8 has no
  // ASCII bytes inside longer ones.
  std::erase_if(lowered, [](char c) { return c == ' ' || c == '.' || c == ','; });
  return lowered;
}

std::optional<Persona> find_voice_command_persona(std::string_view transcript,
                                                  const std::vector<Persona>& personas) {
  const std::string spoken = normalize_voice_text(transcript);
  for (const Persona& persona : personas) {
    if (is_blank(persona.voice_command)) continue;
    if (spoken.starts_with(normalize_voice_text(persona.voice_command))) return persona;
  }
  return std::nullopt;
}

std::string cut_voice_command(std::string_view transcript, std::string_view voice_command) {
  const std::vector<std::string> command_words = split_words(to_nfc(to_lower(voice_command)));
  const std::size_t n = command_words.size();
  const std::string joined_command = join(command_words, n);

  std::size_t speech_start = 0;
  for_each_char(transcript, [&](std::size_t at, UChar32 c) {
    if (c >= 0 && u_isUAlphabetic(c)) {
      speech_start = at;
      return false;
    }
    return true;
  });
  const std::string_view rest = transcript.substr(speech_start);

  const std::string spoken_words = join(split_words(to_nfc(to_lower(rest))), n);
  // Punctuation still counts here: for the command "Hey Bot", the transcript "Hey, bot do it"
  // gives "hey, bot", which does not contain "hey bot", so nothing is cut.
  if (spoken_words.find(joined_command) == std::string::npos) return std::string(transcript);

  // For "Hey Bot, do this" and a two-word command, the second space is at offset 8; the cut leaves
  // " do this", and the skip below makes it "do this".
  std::size_t seen = 0;
  std::optional<std::size_t> nth_space;
  for_each_char(rest, [&](std::size_t at, UChar32 c) {
    if (is_white_space(c) && ++seen == n) {
      nth_space = at;
      return false;
    }
    return true;
  });

  std::size_t cut = 0;
  if (nth_space && *nth_space > 0) {
    cut = *nth_space;
  } else if (n == 1) {
    // Without white space the single spoken word is the command; find gives npos, min turns it
    // into the size, and the result is empty.
    cut = std::min(rest.find(' '), rest.size());
  } else {
    return std::string(transcript);
  }

  std::string_view result = rest.substr(cut);
  std::size_t skip = 0;
  for_each_char(result, [&](std::size_t at, UChar32 c) {
    skip = at;
    if (is_white_space(c) || c == ',' || c == '.' || c == '!' || c == ':') {
      // Stays in force when separators run to the end, leaving an empty result; a later character
      // overwrites it with its own offset.
      skip = result.size();
      return true;
    }
    return false;
  });
  return std::string(result.substr(skip));
}

std::string apply_voice_command(std::string transcript, const std::vector<Persona>& personas) {
  std::optional<Persona> persona = find_voice_command_persona(transcript, personas);
  if (!persona) return transcript;
  std::string text = cut_voice_command(transcript, persona->voice_command);
  // The state changes before the event is posted, so whoever handles the event finds the new
  // persona in place. With current_history_id reset, the next history report creates a new entry
  // instead of overwriting the previous conversation's.
  update_state([&](AppStateContext& live) {
    live.active_persona = *persona;
    live.conversation_context.conversation.clear();
    live.history_context.current_history_id.reset();
  });
  (void)send_event(events::ActionChangePersonaByVoice{});
  return text;
}

}  // namespace dravik::conversation
