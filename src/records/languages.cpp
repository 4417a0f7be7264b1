/*
 * Looks up languages by code in the JSON enum table, and supplies the default preferences.
 */
#include "records/languages_json.h"

namespace dravik {

std::optional<Language> language_from_code(std::string_view code) {
  // "en" gives English; "EN" gives none.
  for (const auto& c : json::Enum<Language>::cases) {
    if (c.name == code) return c.value;
  }
  return std::nullopt;
}

std::vector<Language> default_preferred_languages_if_missing() {
  return {Language::English, Language::Auto};
}

}  // namespace dravik
