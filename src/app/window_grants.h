#pragma once

// What the pages of the three windows may call beyond the application's own six
// commands: the grant table of the shell's and plug-ins' commands, keyed by
// command identifier ("plugin:fs|read_file"), and the scopes of paths and
// addresses that bind the granted calls. Fixed for a build; the recordings
// folder joins the file-system scope at start.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik {

struct AppFolders;

enum class ScopeField { Path, Url };

// One entry of a scope: {"path": pattern} or {"url": pattern}.
struct ScopeEntry {
  ScopeField field = ScopeField::Path;
  std::string pattern;
};

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// One grant of a command: to the local pages of these windows, bound by the
// command scope of that number when there is one.
struct GrantEntry {
  std::vector<std::string> windows;
  std::optional<int> scope;
};

// The file-system plug-in's global scope, with the folders admitted with
// everything under them (the recordings folder, added at start).
struct FsScope {
  Scope scope;
  std::vector<std::filesystem::path> recursive_folders;
};

struct RuntimeAuthority {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> grants;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // every plug-in but fs
  FsScope fs;
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

// The refusal of a call that no grant admits.
std::string not_allowed_by_acl_text(std::string_view command);

// The built-in grants: 129 identifiers for the windows "onboarding",
// "recorder" and "settings", the global file-system and opener scopes and the
// three command scopes.
RuntimeAuthority window_grants();

// Whether the grant table admits `command` from the window `window_label`; a
// command without the "plugin:" prefix is one of the application's own and
// needs no grant.
bool admits(const RuntimeAuthority& authority, std::string_view command,
            std::string_view window_label);

// A base-directory variable ("$APPDATA") put in place of its folder.
std::string expand_base_dirs(std::string_view pattern, const AppFolders& folders);

// Whether the file-system scope admits `path` (already made absolute and free
// of "." and ".."): an allow entry or a recursive folder matches it and no
// deny entry does. In the entries "*" stands for one path component.
bool fs_scope_admits(const FsScope& scope, const AppFolders& folders,
                     const std::filesystem::path& path);

// Whether an address matches one of the entries (as "url" or "path" patterns;
// "*" spans any text there) and none of the deny entries.
bool address_scope_admits(const std::vector<const Scope*>& scopes, std::string_view address);

}  // namespace dravik
