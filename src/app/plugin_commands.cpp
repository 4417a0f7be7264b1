/*
 * Answers the pages' calls to read files, open addresses, move their window and report errors,
 * behind one guard that checks the window's grants first. add_plugin_commands packs the options
 * into one constant object that the guard, the handlers and the detached tasks share. Each handler
 * checks its arguments, then the scopes where it has them, and answers through the resolver. File
 * reads and the sending of reports run detached, so their outcome comes after the handler has
 * returned. Granted commands that nobody has registered by then are given a handler that rejects.
 */
#include "app/plugin_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/crash_reporter.h"
#include "base/thread.h"
#include "base/uuid.h"
#include "log/modules.h"
#include "records/ipc_arguments.h"

namespace dravik {
namespace {

namespace fs = std::filesystem;
using platform::IpcRequest;
using platform::IpcResolver;

// An absent key, a value that is not text and arguments that are not an object all give nullopt
// alike.
std::optional<std::string> optional_text(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// With every link resolved, so that a path is compared with the folder it
// really lies in.
fs::path resolved(const fs::path& path) {
  // weakly_canonical also takes a path whose last parts do not exist, and resolves the links in
  // the part that does. On an error the path is used as it was given.
  std::error_code error;
  fs::path out = fs::weakly_canonical(path, error);
  return error ? path : out;
}

// Reads are judged by their resolved path, so the folders need the same form: if the cache folder
// were itself a link, a resolved path below it would not begin with the folder's unresolved name.
AppFolders canonical(const AppFolders& folders) {
  return AppFolders{resolved(folders.config), resolved(folders.data), resolved(folders.local_data),
                    resolved(folders.cache), resolved(folders.log)};
}

Result<std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return make_error(fmt::format("failed to read {}: {}", path.string(), std::strerror(errno)));
  std::string bytes;
  char buffer[65536];
  while (true) {
    // A read may return fewer bytes than asked for, so the loop runs until it gets 0, the end of
    // the file. A read interrupted by a signal is tried again.
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because close may change errno.
      int error = errno;
      ::close(fd);
      return make_error(fmt::format("failed to read {}: {}", path.string(), std::strerror(error)));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Held as const through a shared_ptr, so handlers and detached tasks read it without a lock, and
// it lives until the last of them lets go.
struct Plugins {
  PluginCommandsOptions options;
  AppFolders real_folders;
  // Where the pages' error reports go besides the crash folder; empty for nowhere.
  std::string crash_endpoint;
};

void read_file_command(const std::shared_ptr<const Plugins>& plugins, IpcRequest request,
                       IpcResolver resolver) {
  Result<nlohmann::json> path_arg = platform::ipc_argument(request, "path");
  if (!path_arg) return resolver.reject(path_arg.error());
  if (!path_arg->is_string()) {
    return resolver.reject(platform::invalid_args_text("path", request.command, "expected a text"));
  }
  std::optional<std::string> base_dir;
  // Without an options object, or with a baseDir that is not text, base_dir stays empty and the
  // path has to be absolute.
  if (const auto* args = std::get_if<nlohmann::json>(&request.payload); args && args->is_object()) {
    if (auto options = args->find("options"); options != args->end()) {
      base_dir = optional_text(*options, "baseDir");
    }
  }
  Result<fs::path> target =
      resolve_read_path(path_arg->get<std::string>(), base_dir, plugins->options.folders);
  if (!target) return resolver.reject(target.error());
  // The task holds its own copies of plugins, target and resolver, as this function may have
  // returned before it runs. The resolver is copied and not moved, because it is needed again
  // below when the task cannot start.
  Status started = launch_detached([plugins, target = *target, resolver] {
    std::error_code error;
    // The scope is judged on the resolved path: a link in an allowed folder that points to
    // /etc/hosts is checked as /etc/hosts. That resolved path is also the one opened, while the
    // refusal names the path as it was asked for.
    fs::path real = fs::weakly_canonical(target, error);
    if (error || !fs_scope_admits(plugins->options.authority.fs, plugins->real_folders, real)) {
      plugins_log().warn("Refused to read {}: outside the file-system scope", target.string());
      return resolver.reject(fmt::format("path not allowed: {}", target.string()));
    }
    Result<std::string> bytes = read_whole_file(real);
    if (!bytes) return resolver.reject(bytes.error());
    // The bridge carries JSON: the bytes go as a list of numbers.
    nlohmann::json list = nlohmann::json::array();
    list.get_ref<nlohmann::json::array_t&>().reserve(bytes->size());
    // Read as unsigned, so a byte of 0xFF goes out as 255 and not as -1.
    for (unsigned char byte : *bytes) list.push_back(byte);
    resolver.resolve(list);
  });
  if (!started) resolver.reject(fmt::format("cannot start the read: {}", started.error()));
}

// open_url and open_path: the scopes first, then the address goes to the
// desktop. Opening with a named application is never allowed: that would let
// a page start any program.
void open_command(const std::shared_ptr<const Plugins>& plugins, const char* key,
                  std::vector<const Scope*> scopes, const char* refusal, IpcRequest request,
                  IpcResolver resolver) {
  Result<nlohmann::json> value = platform::ipc_argument(request, key);
  if (!value) return resolver.reject(value.error());
  if (!value->is_string()) {
    return resolver.reject(platform::invalid_args_text(key, request.command, "expected a text"));
  }
  std::string address = value->get<std::string>();
  std::optional<std::string> with =
      optional_text(std::get<nlohmann::json>(request.payload), "with");
  // The desktop gets the address only when no application is named, the scheme is one of the
  // accepted ones and a scope admits it. The three refusals share one text, which adds the
  // application when one was named.
  if (with || !is_openable_address(address) || !address_scope_admits(scopes, address)) {
    std::string text = refusal + address;
    if (with) text += " with " + *with;
    plugins_log().warn("{}", text);
    return resolver.reject(text);
  }
  if (Status opened = plugins->options.open(address); !opened) {
    return resolver.reject(opened.error());
  }
  resolver.resolve(nullptr);
}

// A page caught in a loop of errors must not fill the disk: a run keeps this
// many of the pages' reports.
constexpr int kPageReportsPerRun = 50;

// An error that escaped a page: stored with the crash reports and, where an
// endpoint is set, sent to it on a thread of its own.
void envelope_command(const std::shared_ptr<const Plugins>& plugins,
                      const std::shared_ptr<std::atomic<int>>& stored, IpcRequest request,
                      IpcResolver resolver) {
  Result<nlohmann::json> value = platform::ipc_argument(request, "envelope");
  if (!value) return resolver.reject(value.error());
  if (!value->is_string()) {
    return resolver.reject(
        platform::invalid_args_text("envelope", request.command, "expected a text"));
  }
  // Done before the count below, so an envelope that page_report refuses does not use up the run's
  // allowance.
  Result<std::string> report =
      page_report(request.window_label, value->get_ref<const std::string&>());
  if (!report)
    return resolver.reject(
        platform::invalid_args_text("envelope", request.command, report.error()));
  // fetch_add returns the count before this call: the first 50 reports get 0 to 49 and pass, the
  // 51st gets 50 and is dropped. All windows share the counter, and a report that then fails to be
  // stored has still been counted.
  if (stored->fetch_add(1) >= kPageReportsPerRun) {
    plugins_log().warn("Dropped an error report of window `{}`: {} are kept a run",
                       request.window_label, kPageReportsPerRun);
    return resolver.reject("too many error reports from the pages in this run");
  }
  Result<fs::path> file =
      store_report(crash_folder(plugins->options.folders.cache), "page", new_uuid_v4(), *report);
  if (!file) {
    plugins_log().error("Failed to store an error report of window `{}`: {}", request.window_label,
                        file.error());
    return resolver.reject(file.error());
  }
  plugins_log().info("Stored an error report of window `{}` in {}", request.window_label,
                     file->string());
  if (const std::string& endpoint = plugins->crash_endpoint; !endpoint.empty()) {
    // By now the report is on disk, so a failure to send it is only logged and the page is still
    // told of success. The endpoint is copied into the task and the report, not used again here,
    // is moved.
    Status started = launch_detached([endpoint, report = std::move(*report)] {
      Status sent = send_crash_report(endpoint, report);
      if (!sent) plugins_log().warn("Failed to send a page's error report: {}", sent.error());
    });
    if (!started) plugins_log().warn("Failed to send a page's error report: {}", started.error());
  }
  resolver.resolve(nullptr);
}

void breadcrumb_command(IpcRequest request, IpcResolver resolver) {
  Result<nlohmann::json> value = platform::ipc_argument(request, "breadcrumb");
  if (!value) return resolver.reject(value.error());
  // No type check comes first: add_page_breadcrumb judges the value itself, and its refusal is
  // answered as an invalid argument.
  Status kept = add_page_breadcrumb(*value);
  if (!kept)
    return resolver.reject(
        platform::invalid_args_text("breadcrumb", request.command, kept.error()));
  resolver.resolve(nullptr);
}

}  // namespace

Result<fs::path> resolve_read_path(const std::string& path,
                                   const std::optional<std::string>& base_dir,
                                   const AppFolders& folders) {
  fs::path given(path);
  if (!base_dir) {
    if (!given.is_absolute())
      return make_error(fmt::format("path not allowed: {} is not absolute", path));
    // This works on the text alone: /a/../b becomes /b without a look at the disk. Links are
    // resolved later, when the file is read.
    return given.lexically_normal();
  }
  const std::pair<const char*, const fs::path*> bases[] = {
      {"AppConfig", &folders.config},
      {"AppData", &folders.data},
      {"AppLocalData", &folders.local_data},
      {"AppCache", &folders.cache},
      {"AppLog", &folders.log},
  };
  for (const auto& [name, folder] : bases) {
    if (*base_dir != name) continue;
    // Normalising brings any climb to the front: "a/../b" becomes "b" and is accepted, "a/../../b"
    // becomes "../b" and is refused. An absolute path is refused because joining it to the folder
    // would drop the folder and keep only the path.
    fs::path relative = given.lexically_normal();
    if (given.is_absolute() || relative.empty() || *relative.begin() == "..") {
      return make_error(fmt::format("path not allowed: {} leaves {}", path, name));
    }
    return *folder / relative;
  }
  return make_error(fmt::format("unknown base directory {}", *base_dir));
}

bool is_openable_address(std::string_view address) {
  auto starts = [&](std::string_view scheme) {
    if (address.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
    }
    return true;
  };
  return starts("https://") || starts("http://") || starts("mailto:");
}

Status add_plugin_commands(platform::IpcRegistry& commands, PluginCommandsOptions options) {
  // Added before the options become const below, and resolved, because reads are compared by their
  // resolved path.
  options.authority.fs.recursive_folders.push_back(resolved(options.recordings_folder));
  AppFolders real_folders = canonical(options.folders);
  // Checked when crash reporting started: a setting that does not parse ended the start.
  Result<std::string> crash_endpoint = crash_endpoint_setting();
  auto plugins = std::make_shared<const Plugins>(
      Plugins{std::move(options), std::move(real_folders),
              crash_endpoint.ok() ? *crash_endpoint : std::string()});
  // Taken from plugins, since options has been moved from by now.
  const RuntimeAuthority& authority = plugins->options.authority;

  commands.set_guard(
      [plugins](std::string_view command, std::string_view window) -> std::optional<std::string> {
        // nullopt lets the call go on; a text is the refusal.
        if (admits(plugins->options.authority, command, window)) return std::nullopt;
        plugins_log().warn("Refused {} from window `{}`: not granted", command, window);
        return not_allowed_by_acl_text(command);
      });

  auto page_reports = std::make_shared<std::atomic<int>>(0);
  // at() throws when a scope is missing. These pointers lead into the authority that plugins owns,
  // so a handler that captures one must capture plugins too, to keep it alive.
  const Scope* open_path_scope = &authority.command_scopes.at(1);
  const Scope* open_url_scope = &authority.command_scopes.at(2);
  const Scope* opener_scope = &authority.global_scopes.at("opener");
  const std::pair<IpcCommandId, platform::IpcCommand> handlers[] = {
      {IpcCommandId::AppVersion,
       [plugins](IpcRequest, IpcResolver resolver) { resolver.resolve(plugins->options.version); }},
      {IpcCommandId::ReadFile,
       [plugins](IpcRequest request, IpcResolver resolver) {
         read_file_command(plugins, std::move(request), std::move(resolver));
       }},
      {IpcCommandId::OpenUrl,
       [plugins, open_url_scope, opener_scope](IpcRequest request, IpcResolver resolver) {
         open_command(plugins, "url", {open_url_scope, opener_scope}, "Not allowed to open url ",
                      std::move(request), std::move(resolver));
       }},
      {IpcCommandId::OpenPath,
       [plugins, open_path_scope](IpcRequest request, IpcResolver resolver) {
         open_command(plugins, "path", {open_path_scope}, "Not allowed to open path ",
                      std::move(request), std::move(resolver));
       }},
      {IpcCommandId::StartDragging,
       [plugins](IpcRequest request, IpcResolver resolver) {
         plugins->options.start_dragging(request.window_label);
         resolver.resolve(nullptr);
       }},
      {IpcCommandId::ToggleMaximize,
       [plugins](IpcRequest request, IpcResolver resolver) {
         plugins->options.toggle_maximize(request.window_label);
         resolver.resolve(nullptr);
       }},
      {IpcCommandId::CrashEnvelope,
       [plugins, page_reports](IpcRequest request, IpcResolver resolver) {
         envelope_command(plugins, page_reports, std::move(request), std::move(resolver));
       }},
      {IpcCommandId::CrashBreadcrumb, breadcrumb_command},
  };
  for (const auto& [id, handler] : handlers) {
    if (Status added = commands.add(std::string(ipc_command_name(id)), handler); !added)
      return added;
  }
  // Has to follow the loop above: contains then skips the commands with a real handler, and only
  // the remaining granted names get one that rejects.
  for (const auto& [command, grants] : authority.grants) {
    if (commands.contains(command)) continue;
    std::string text = fmt::format("Command {} is not implemented", command);
    Status added =
        commands.add(command, [text](IpcRequest, IpcResolver resolver) { resolver.reject(text); });
    if (!added) return added;
  }
  return Ok{};
}

}  // namespace dravik
