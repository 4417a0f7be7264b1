#include "conversation/text_output.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/sound_cues.h"
#include "base/file.h"
#include "base/thread.h"
#include "conversation/llm_round.h"
#include "conversation/log.h"
#include "conversation/output_pipeline.h"
#include "log/trace.h"
#include "platform/app_folders.h"
#include "platform/desktop_backends.h"
#include "platform/shell.h"
#include "state/state.h"

namespace dravik::conversation {
namespace {

// The process's clipboard and paste, each made on first use with the backend the desktop
// calls for. Lock order: the state lock before these.
struct ProcessTextOutput {
  std::mutex clipboard_mutex;
  std::unique_ptr<platform::Clipboard> clipboard;
  std::mutex paste_mutex;
  std::unique_ptr<platform::Paste> paste;
};

ProcessTextOutput& process_output() {
  static ProcessTextOutput instance;
  return instance;
}

// Called with the clipboard's lock held.
Result<platform::Clipboard*> init_clipboard(ProcessTextOutput& process) {
  if (!process.clipboard) {
    auto opened = platform::open_clipboard(platform::desktop_session());
    if (!opened) return Error{opened.error()};
    process.clipboard = std::move(*opened);
  }
  return process.clipboard.get();
}

// The desktop's permission to send the paste keys, kept from start to start in the data folder
// ("remote-desktop-token", readable by the person alone) so that it is asked for once.
platform::PasteConsent paste_consent() {
  Result<AppFolders> folders = app_folders();
  if (!folders) {
    conversation_log().warn("The paste permission will not be kept: {}", folders.error());
    return {};
  }
  const std::filesystem::path path = folders->data / "remote-desktop-token";
  std::ifstream file(path);
  std::string token{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return platform::PasteConsent{
      .restore_token = std::move(token),
      .keep_restore_token =
          [path](const std::string& kept) {
            if (Status written = write_file_atomically(path, kept); !written) {
              conversation_log().warn("Cannot keep the paste permission: {}", written.error());
            }
          },
  };
}

// Called with the paste's lock held.
Result<platform::Paste*> init_paste(ProcessTextOutput& process) {
  if (!process.paste) {
    auto opened = platform::open_paste(platform::desktop_session(), paste_consent());
    if (!opened) return Error{opened.error()};
    process.paste = std::move(*opened);
  }
  return process.paste.get();
}

Status put_text(const std::string& text, platform::TextSelections selections) {
  ProcessTextOutput& process = process_output();
  std::lock_guard lock(process.clipboard_mutex);
  auto clipboard = init_clipboard(process);
  if (!clipboard) return Error{clipboard.error()};
  return (*clipboard)->set_text(text, selections);
}
// Keys the person still holds (the shortcut's, when a recording ended by itself) would turn the
// paste's keys into another combination: the paste waits for them, this long at most.
constexpr std::chrono::seconds kKeysUpBound{3};
constexpr std::chrono::milliseconds kKeysUpPoll{20};

// The modifiers the shortcut layer reports held now; none when it is gone or cannot tell.
platform::KeyModifiers held_modifiers(const std::weak_ptr<platform::GlobalKeys>& watched) {
  std::shared_ptr<platform::GlobalKeys> keys = watched.lock();
  if (!keys) return {};
  Result<platform::KeyModifiers> held = keys->held_modifiers();
  if (!held) {
    conversation_log().warn("Cannot tell whether keys are held: {}", held.error());
    return {};
  }
  return *held;
}

void wait_for_keys_up(const std::weak_ptr<platform::GlobalKeys>& watched) {
  const auto deadline = std::chrono::steady_clock::now() + kKeysUpBound;
  while (held_modifiers(watched) != platform::KeyModifiers{}) {
    if (std::chrono::steady_clock::now() >= deadline) {
      conversation_log().warn("Pasting while keys are still held");
      return;
    }
    std::this_thread::sleep_for(kKeysUpPoll);
  }
}

platform::PasteBackend paste_backend() {
  return platform::choose_paste_backend(platform::desktop_session());
}

// The RemoteDesktop portal asks the person, whose answer may take minutes.
bool paste_asks_permission() {
  return paste_backend() == platform::PasteBackend::RemoteDesktopPortal;
}

// Opens the paste on a thread of its own; a paste meanwhile finds the paste's lock taken.
void open_paste_in_background() {
  Status started = launch_detached([] {
    ProcessTextOutput& process = process_output();
    std::lock_guard lock(process.paste_mutex);
    if (auto paste = init_paste(process); paste) {
      conversation_log().info("The desktop lets Dravik paste");
    } else {
      conversation_log().warn("Cannot paste yet: {}", paste.error());
    }
  });
  if (!started) conversation_log().warn("Cannot ask for the paste permission: {}", started.error());
}

bool desktop_lets_no_program_paste() { return paste_backend() == platform::PasteBackend::None; }

// Once per run: the person learns that pasting is theirs on this desktop, not at every dictation.
void tell_no_paste_route_once() {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  update_state(
      [](AppStateContext& state) { state.errors.push_back(new_app_error(kNoPasteRoute)); });
}

}  // namespace

Status copy_to_clipboard(const std::string& text) {
  return put_text(text, platform::TextSelections::Clipboard);
}

std::optional<PasteError> paste_text(const std::string& text) {
  if (desktop_lets_no_program_paste()) {
    // The text still leaves Dravik: the person pastes it.
    if (Status copied = copy_to_clipboard(text); !copied.ok()) {
      conversation_log().error("Cannot put the text on the clipboard: {}", copied.error());
      return PasteError::ClipboardError;
    }
    return PasteError::NoRoute;
  }
  ProcessTextOutput& process = process_output();
  std::unique_lock lock(process.paste_mutex, std::defer_lock);
  if (!paste_asks_permission()) {
    lock.lock();
  } else if (!lock.try_lock() || !process.paste) {
    // The desktop's question is open, or its last answer was no: it is asked again, and the
    // main loop, which this runs on, goes on meanwhile.
    if (lock.owns_lock()) {
      lock.unlock();
      open_paste_in_background();
    }
    if (Status copied = copy_to_clipboard(text); !copied.ok()) {
      conversation_log().error("Cannot put the text on the clipboard: {}", copied.error());
      return PasteError::ClipboardError;
    }
    return PasteError::NotAllowedYet;
  }
  auto paste = init_paste(process);
  if (!paste) {
    conversation_log().error("Cannot paste: {}", paste.error());
    return PasteError::ConnectionError;
  }
  // Terminals paste on other keys than Ctrl+V; Shift+Insert inserts the primary selection.
  const platform::PasteKeys keys = (*paste)->keys_for_focus();
  const platform::TextSelections selections = keys == platform::PasteKeys::ShiftInsert
                                                  ? platform::TextSelections::ClipboardAndPrimary
                                                  : platform::TextSelections::Clipboard;
  if (Status copied = put_text(text, selections); !copied.ok()) {
    conversation_log().error("Cannot put the text on the clipboard: {}", copied.error());
    return PasteError::ClipboardError;
  }
  switch ((*paste)->send_keys(keys)) {
    case platform::PasteKeysOutcome::Sent:
      trace_mark("dictation.paste_sent");
      return std::nullopt;
    case platform::PasteKeysOutcome::NoConnection:
      return PasteError::ConnectionError;
    case platform::PasteKeysOutcome::Refused:
      return PasteError::InputError;
  }
  return PasteError::InputError;
}
void paste_result_text(std::string text) {
  std::optional<PasteError> failed = paste_text(text);
  if (!failed) {
    audio::play_done_cue();
    return;
  }
  switch (*failed) {
    case PasteError::InputError:
      if (!send_event(events::ActionCheckAndRequestAccessibilityPermission{}).ok()) {
        fatal("Failed to process check and request accessibility permission event");
      }
      update_state([](AppStateContext& state) {
        state.errors.push_back(new_app_error("Missing accessibility permissions"));
      });
      return;
    case PasteError::ConnectionError:
      conversation_log().error("Cannot paste: no keyboard simulator on this display");
      return;
    case PasteError::NoRoute:
      conversation_log().warn("This desktop lets no program paste; the text is on the clipboard");
      tell_no_paste_route_once();
      return;
    case PasteError::NotAllowedYet:
      conversation_log().warn(
          "The desktop does not let Dravik paste yet; the text is on the clipboard");
      update_state([](AppStateContext& state) {
        state.errors.push_back(new_app_error(kPastePermissionPending));
      });
      return;
    case PasteError::ClipboardError:
      return;
  }
}

void ask_paste_permission_ahead() {
  if (paste_asks_permission()) open_paste_in_background();
}

void run_paste_on_main_thread(const std::string& text, AppHandle& app) {
  // Asking is cheap (the X server's key map, or the portal's last events): most pastes find no
  // key held and go straight to the main loop.
  const std::weak_ptr<platform::GlobalKeys>& keys = output_context().keys;
  if (held_modifiers(keys) == platform::KeyModifiers{}) {
    app.dispatch([text] { paste_result_text(text); });
    return;
  }
  // The wait is a thread's of its own: the caller may hold the state lock, and the main loop
  // must go on delivering meanwhile.
  Status started = launch_detached([text, &app, keys] {
    wait_for_keys_up(keys);
    app.dispatch([text] { paste_result_text(text); });
  });
  if (!started.ok()) {
    conversation_log().warn("Pasting without waiting for the keys: {}", started.error());
    app.dispatch([text] { paste_result_text(text); });
  }
}

Result<std::string> read_selected_text(std::chrono::milliseconds timeout) {
  platform::Clipboard* clipboard = nullptr;
  {
    ProcessTextOutput& process = process_output();
    std::lock_guard lock(process.clipboard_mutex);
    auto made = init_clipboard(process);
    if (!made) return Error{made.error()};
    clipboard = *made;
  }
  // The object lives as long as the process; the read needs no lock of ours.
  return clipboard->read_selected(timeout);
}

void hand_clipboard_to_manager() {
  ProcessTextOutput& process = process_output();
  std::lock_guard lock(process.clipboard_mutex);
  if (!process.clipboard) return;
  if (Status handed = process.clipboard->hand_to_manager(std::chrono::seconds(2)); !handed.ok()) {
    conversation_log().warn("The clipboard's text ends with Dravik: {}", handed.error());
  }
}

}  // namespace dravik::conversation
