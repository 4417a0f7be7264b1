/*
 * Builds shortcut sets and key combinations for the tests. Replacements apply in order, so a
 * member listed twice keeps its last list, and unparsable text yields an empty shortcut.
 */
#include "shortcut_sets.h"

#include <gtest/gtest.h>

namespace dravik::testing {

Shortcuts factory_with(std::vector<std::pair<ShortcutKeys Shortcuts::*, ShortcutKeys>> changes) {
  Shortcuts s = build_default_shortcuts();
  for (auto& [member, keys] : changes) s.*member = std::move(keys);
  return s;
}

platform::Shortcut parse_shortcut(const std::string& text) {
  auto parsed = platform::parse_accelerator(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : platform::Shortcut{};
}

}  // namespace dravik::testing
