#include "platform/ipc/ipc_page.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace dravik::platform {
namespace {

// A JavaScript string literal of `text`: a JSON string is one, and the page parses
// the JSON inside it, so no text handed to a page can run as script.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

IpcPage::IpcPage(std::string window_label, Dispatch dispatch, RunScript run_script)
    : window_label_(std::move(window_label)),
      dispatch_(std::move(dispatch)),
      run_script_(std::move(run_script)) {}

Status IpcPage::post_script(std::string script) {
  if (!alive()) {
    return make_error(fmt::format("the page of window `{}` is gone", window_label_));
  }
  dispatch_([self = shared_from_this(), script = std::move(script)] {
    if (self->alive()) self->run_script_(script);
  });
  return Ok{};
}

std::string answer_script(std::string_view page_token, std::uint64_t callback_id,
                          std::string_view json_text) {
  return fmt::format("window.__DRAVIK_INTERNALS__.answer({}, {}, {});", js_string(page_token),
                     callback_id, js_string(json_text));
}

std::string channel_message_script(std::string_view page_token, std::uint64_t channel_id,
                                   std::uint64_t sequence, std::string_view json_text) {
  return fmt::format("window.__DRAVIK_INTERNALS__.message({}, {}, {}, {});", js_string(page_token),
                     channel_id, sequence, js_string(json_text));
}

}  // namespace dravik::platform
