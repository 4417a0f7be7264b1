/*
 * Turns shortcuts into pairs of sway bindings that run the trigger program, and reads sway's
 * configuration so as not to replace bindings found there. create() checks the program's path and
 * that sway answers; registering then fetches the configuration afresh, compares it with the
 * wanted keys, binds them and records them in bound_. Unregistering and the destructor remove what
 * bound_ lists. mutex_ guards that list and stays locked during the exchanges with sway, so
 * concurrent calls wait for one another.
 */
#include "platform/wayland/sway_keys.h"

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "log/modules.h"
#include "platform/wayland/sway_ipc.h"

namespace dravik::platform {
namespace {

bool shell_safe(const std::string& text) {
  // all_of is true for an empty range, so empty text needs its own refusal.
  if (text.empty()) return false;
  // The path goes unquoted into an exec command: a space would split it, and a semicolon would end
  // the command.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '+' || c == '-';
  });
}

std::string lower(std::string text) {
  // Converts ASCII letters alone, independent of the locale.
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// A bindsym combination ("$mod+Shift+e" with its variables put in already).
std::optional<Shortcut> read_combination(const std::string& text) {
  Shortcut shortcut;
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '+');) parts.push_back(part);
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  // The last part is the key and those before it are modifiers: "Mod4+Shift+E" gives super, shift
  // and the keysym of e.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name = lower(parts[i]);
    if (name == "ctrl" || name == "control") {
      shortcut.modifiers.control = true;
    } else if (name == "alt" || name == "mod1") {
      shortcut.modifiers.alt = true;
    } else if (name == "shift") {
      shortcut.modifiers.shift = true;
    } else if (name == "mod4" || name == "super" || name == "logo") {
      shortcut.modifiers.super = true;
    } else {
      // Skipping just the unknown modifier would make "Mod5+e" look like a plain "e" and report
      // the wrong keys as taken.
      return std::nullopt;
    }
  }
  xkb_keysym_t key = xkb_keysym_from_name(parts.back().c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  if (key == XKB_KEY_NoSymbol) return std::nullopt;
  // Lowercased so that "E" and "e" in a configuration compare equal as the same key.
  shortcut.keysym = xkb_keysym_to_lower(key);
  return shortcut;
}

}  // namespace

// Binding and unbinding both take their text from here, so the two name the same keys.
std::string sway_combination(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers.control) text += "Ctrl+";
  if (shortcut.modifiers.alt) text += "Alt+";
  if (shortcut.modifiers.shift) text += "Shift+";
  if (shortcut.modifiers.super) text += "Mod4+";
  char name[64] = {};
  if (xkb_keysym_get_name(shortcut.keysym, name, sizeof name) > 0) text += name;
  return text;
}

// Works line by line and in order: a variable affects the lines after its set, and a later set of
// the same name replaces it from there on.
std::vector<Shortcut> configured_combinations(const std::string& config) {
  std::vector<Shortcut> found;
  std::map<std::string, std::string> variables;
  int depth = 0;  // inside a mode's (or any other) block
  std::stringstream lines(config);
  for (std::string line; std::getline(lines, line);) {
    std::stringstream words(line);
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    if (tokens.empty() || tokens.front().starts_with("#")) continue;
    for (const std::string& token : tokens) {
      // A line such as mode "resize" { raises the depth to 1 and the closing brace brings it back
      // to 0; bindsym lines in between are skipped. Comment lines were dropped above, so their
      // braces do not count.
      depth += static_cast<int>(std::count(token.begin(), token.end(), '{'));
      depth -= static_cast<int>(std::count(token.begin(), token.end(), '}'));
    }
    // Tested before the depth, so a variable set inside a block is known afterwards too.
    if (tokens.front() == "set" && tokens.size() >= 3 && tokens[1].starts_with("$")) {
      variables[tokens[1]] = tokens[2];
      continue;
    }
    if (depth != 0 || tokens.front() != "bindsym") continue;
    // Options such as --release may stand between bindsym and the keys.
    auto combination = std::find_if(tokens.begin() + 1, tokens.end(),
                                    [](const std::string& t) { return !t.starts_with("--"); });
    if (combination == tokens.end()) continue;
    std::string text = *combination;
    // Longest names first, so that $mod does not take the start of $mod_key.
    std::vector<std::pair<std::string, std::string>> ordered(variables.begin(), variables.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [name, value] : ordered) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
        text.replace(at, name.size(), value);
        // Moves past the inserted value, so that a value containing its own name cannot loop
        // forever. With $mod set to Mod4, "$mod+Shift+e" becomes "Mod4+Shift+e".
        at += value.size();
      }
    }
    if (auto shortcut = read_combination(text)) found.push_back(*shortcut);
  }
  return found;
}

SwayGlobalKeys::SwayGlobalKeys(SwayGlobalKeysOptions options) : options_(std::move(options)) {}

Result<std::unique_ptr<SwayGlobalKeys>> SwayGlobalKeys::create(SwayGlobalKeysOptions options) {
  if (!shell_safe(options.trigger_program)) {
    return make_error(
        fmt::format("the trigger's path {} is not safe for sway's shell", options.trigger_program));
  }
  // The configuration itself is not used here; the request shows that sway answers on this socket
  // before the object exists.
  auto config = sway_request(options.socket_path, SwayMessage::GetConfig, "");
  if (!config) return make_error("sway does not answer: " + config.error());
  return std::unique_ptr<SwayGlobalKeys>(new SwayGlobalKeys(std::move(options)));
}

SwayGlobalKeys::~SwayGlobalKeys() {
  std::lock_guard lock(mutex_);
  for (const Shortcut& shortcut : bound_) {
    const std::string combination = sway_combination(shortcut);
    // Press and release are separate bindings in sway, so each needs its own unbindsym. A refusal
    // is logged and the loop goes on to the remaining shortcuts.
    if (Status removed =
            run_command(fmt::format("unbindsym {0}; unbindsym --release {0}", combination));
        !removed) {
      platform_log().warn("sway kept the binding of {}: {}", combination, removed.error());
    }
  }
}

Status SwayGlobalKeys::run_command(const std::string& command) {
  return run_sway_command(options_.socket_path, command);
}

Status SwayGlobalKeys::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Repeating a registration succeeds without another request and keeps bound_ free of duplicates.
  if (std::find(bound_.begin(), bound_.end(), shortcut) != bound_.end()) return Ok{};
  const std::string id = describe_shortcut(shortcut);
  // sway replaces a binding of the same keys without a word, and the removal at the end would
  // then take the person's own binding with it: theirs stays, and they are told.
  auto config = sway_request(options_.socket_path, SwayMessage::GetConfig, "");
  // Without a readable configuration the comparison is skipped and the binding is attempted.
  if (config && (*config).contains("config") && (*config)["config"].is_string()) {
    std::vector<Shortcut> taken = configured_combinations((*config)["config"].get<std::string>());
    if (std::find(taken.begin(), taken.end(), shortcut) != taken.end()) {
      if (options_.on_refused) {
        // The handler and shortcut are copied into the task, which may run after this call has
        // returned. mutex_ is still locked here and is not recursive, so dispatch must not run a
        // handler in place that calls back into this object's locking methods.
        options_.dispatch([on_refused = options_.on_refused, shortcut] {
          on_refused(shortcut, "sway's configuration binds these keys already");
        });
      }
      return make_error(fmt::format("Global shortcut {} is bound in sway's configuration", id));
    }
  }
  const std::string combination = sway_combination(shortcut);
  // --no-repeat makes a held key run the trigger once. The keys are given in sway's spelling,
  // while the trigger receives the text from describe_shortcut.
  Status bound =
      run_command(fmt::format("bindsym --no-repeat {0} exec {1} --shortcut {2} press; "
                              "bindsym --release {0} exec {1} --shortcut {2} release",
                              combination, options_.trigger_program, id));
  if (!bound) {
    return make_error(
        fmt::format("Global shortcut {} cannot be registered: {}", id, bound.error()));
  }
  // Recorded only once sway has accepted the bindings, because the destructor unbinds whatever is
  // listed.
  bound_.push_back(shortcut);
  return Ok{};
}

Status SwayGlobalKeys::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Keys not bound through this object are left alone: an unbindsym here could remove a binding
  // from the person's configuration.
  if (std::find(bound_.begin(), bound_.end(), shortcut) == bound_.end()) return Ok{};
  const std::string combination = sway_combination(shortcut);
  Status removed = run_command(fmt::format("unbindsym {0}; unbindsym --release {0}", combination));
  // On failure the shortcut stays in bound_, so a later call or the destructor tries again.
  if (!removed) {
    return make_error(fmt::format("Global shortcut {} cannot be unregistered: {}",
                                  describe_shortcut(shortcut), removed.error()));
  }
  std::erase(bound_, shortcut);
  return Ok{};
}

}  // namespace dravik::platform
