/*
 * Builds the table of what the windows' pages may call and answers the checks against it.
 * window_grants() turns the constant lists below into grants and scopes; admits() looks up a
 * command by its full identifier and the calling window's label, while the two scope checks judge
 * a path or an address. Stored patterns keep their base-directory variables, which are expanded
 * only when a path is compared, so the table does not depend on the user's folders. In both scope
 * checks a deny entry beats every allow entry, and a target that matches nothing is refused.
 */
#include "app/window_grants.h"

#include <fnmatch.h>

#include <array>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "app/config.h"
#include "state/credentials.h"
#include "state/state_persistence.h"

namespace dravik {
namespace {

// One row of the table below. The names are bare; window_grants() joins plug-in and command into
// the identifier that calls are checked by.
struct PluginGrants {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The granted commands by plug-in (the shell's core under app, event, image,
// menu, path, resources, tray, webview and window).
const std::array<PluginGrants, 15> kGranted{{
    {"app", {"name", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "fstat", "lstat", "mkdir", "open", "read", "read_dir", "read_file",
      "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek", "stat",
      "unwatch", "watch",
      // Named as commands by two file-system permissions; no such command exists.
      "scope-app-index", "scope-app-recursive"}},
    {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"crash-report", {"breadcrumb", "envelope"}},
    {"shell", {"spawn"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
      "reset", "save", "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "set_focus",
      "set_size",
      "show",
      "start_dragging",
      "theme",
      "title"}},
}};

// Keyed by the identifiers window_grants() builds; the numbers are the keys of command_scopes
// filled there, so the two must change together. An identifier missing here gets a grant without a
// command scope.
const std::map<std::string_view, int> kCommandScopeOf{
    {"plugin:opener|open_path", 1}, {"plugin:opener|open_url", 2}, {"plugin:fs|exists", 3}};

ScopeEntry path(std::string pattern) { return {ScopeField::Path, std::move(pattern)}; }
ScopeEntry url(std::string pattern) { return {ScopeField::Url, std::move(pattern)}; }

// fnmatch returns 0 for a match; no match and an error both count as false here. The flags decide
// whether "*" may cross a "/".
bool glob(const std::string& pattern, const std::string& text, int flags) {
  return ::fnmatch(pattern.c_str(), text.c_str(), flags) == 0;
}

bool matches_path(const std::vector<ScopeEntry>& entries, const AppFolders& folders,
                  const std::string& target) {
  for (const ScopeEntry& entry : entries) {
    if (entry.field != ScopeField::Path) continue;
    if (glob(expand_base_dirs(entry.pattern, folders), target, FNM_PATHNAME)) return true;
  }
  return false;
}

}  // namespace

std::string not_allowed_by_acl_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

RuntimeAuthority window_grants() {
  RuntimeAuthority authority;
  const std::vector<std::string> windows{"onboarding", "recorder", "settings"};
  for (const PluginGrants& plugin : kGranted) {
    for (std::string_view command : plugin.commands) {
      // For example "plugin:fs|exists", which kCommandScopeOf then maps to scope 3.
      std::string id = fmt::format("{}{}|{}", kPluginPrefix, plugin.plugin, command);
      GrantEntry entry{windows, std::nullopt};
      if (auto scope = kCommandScopeOf.find(id); scope != kCommandScopeOf.end()) {
        entry.scope = scope->second;
      }
      authority.grants[id].push_back(std::move(entry));
    }
  }

  for (const char* base : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
    authority.fs.scope.allow.push_back(path(base));
    authority.fs.scope.allow.push_back(path(std::string(base) + "/*"));
  }
  // The store holds the account token and the key file the key that opens the
  // sealed credentials: no page reads either (nor their files written beside).
  authority.fs.scope.deny.push_back(path(fmt::format("$APPDATA/{}*", kStateStoreFile)));
  authority.fs.scope.deny.push_back(path(fmt::format("$APPDATA/{}*", kCredentialKeyFileName)));

  authority.global_scopes["opener"].allow = {url("mailto:*"), url("tel:*"), url("http://*"),
                                             url("https://*")};
  authority.command_scopes[1].allow = {
      path("https://discord.gg/*"),
      path("https://www.linkedin.com/company/dravikai"),
      path("https://dravik.ovrant.app"),
      path("https://github.com/ovrant/dravik/releases"),
      path("https://*"),
      path("http://*"),
  };
  authority.command_scopes[2].allow = {url("*")};
  authority.command_scopes[3].allow = {path("$APPDATA/*")};
  return authority;
}

bool admits(const RuntimeAuthority& authority, std::string_view command,
            std::string_view window_label) {
  if (!command.starts_with(kPluginPrefix)) return true;
  // The map's std::less<> lets the string_view be looked up without building a string.
  auto found = authority.grants.find(command);
  if (found == authority.grants.end()) return false;
  for (const GrantEntry& entry : found->second) {
    for (const std::string& window : entry.windows) {
      if (window == window_label) return true;
    }
  }
  return false;
}

std::string expand_base_dirs(std::string_view pattern, const AppFolders& folders) {
  // Longest names first: "$APPLOCALDATA" before "$APPLOG" would not matter, but
  // "$APPDATA" must not take a prefix of another.
  const std::pair<std::string_view, const std::filesystem::path*> variables[] = {
      {"$APPLOCALDATA", &folders.local_data},
      {"$APPCONFIG", &folders.config},
      {"$APPCACHE", &folders.cache},
      {"$APPDATA", &folders.data},
      {"$APPLOG", &folders.log},
  };
  for (const auto& [name, folder] : variables) {
    // The name must be followed by "/" or the end, so "$APPDATA2/x" is not taken for "$APPDATA"
    // and comes back unchanged.
    if (pattern.starts_with(name) &&
        (pattern.size() == name.size() || pattern[name.size()] == '/')) {
      return folder->string() + std::string(pattern.substr(name.size()));
    }
  }
  return std::string(pattern);
}

bool fs_scope_admits(const FsScope& scope, const AppFolders& folders,
                     const std::filesystem::path& target) {
  std::string text = target.string();
  // Deny entries come before the recursive folders, so a denied file stays refused even when it
  // lies inside one of those.
  if (matches_path(scope.scope.deny, folders, text)) return false;
  for (const std::filesystem::path& folder : scope.recursive_folders) {
    std::string root = folder.string();
    // The added "/" keeps siblings out: a root of /home/u/rec must not admit /home/u/recent/a.
    if (text == root || text.starts_with(root + "/")) return true;
  }
  return matches_path(scope.scope.allow, folders, text);
}

bool address_scope_admits(const std::vector<const Scope*>& scopes, std::string_view address) {
  std::string text(address);
  bool allowed = false;
  for (const Scope* scope : scopes) {
    for (const ScopeEntry& entry : scope->deny) {
      if (glob(entry.pattern, text, 0)) return false;
    }
    for (const ScopeEntry& entry : scope->allow) {
      // No early return here: a scope later in the list may still deny the address.
      if (glob(entry.pattern, text, 0)) allowed = true;
    }
  }
  return allowed;
}

}  // namespace dravik
