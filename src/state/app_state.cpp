/*
 * Turns a state message into JSON text: either the whole state under "FullState" or a list of JSON
 * Patch operations under "Patch". The envelope and the operations are appended by hand to one
 * string, while the state and the patch values go through the codec. The write-only codec for
 * AppStateContext is instantiated at the end.
 */
#include "state/app_state_json.h"
#include "state/state_subscription.h"

#include "json/codec_instance.h"

namespace dravik {
namespace {

// "op" first, then the operation's members in the order RFC 6902 lists them.
void write_operation(std::string& out, const PatchOperation& operation) {
  out += "{\"op\":";
  json::append_string(out, patch_op_name(operation.op));
  auto member = [&](std::string_view key, std::string_view text) {
    out += ',';
    json::append_string(out, key);
    out += ':';
    json::append_string(out, text);
  };
  // Only add, replace and test carry a value. Removing the first error, for instance, gives
  // {"op":"remove","path":"/errors/0"}.
  switch (operation.op) {
    case PatchOp::Move:
    case PatchOp::Copy:
      member("from", operation.from);
      member("path", operation.path);
      break;
    case PatchOp::Remove:
      member("path", operation.path);
      break;
    case PatchOp::Add:
    case PatchOp::Replace:
    case PatchOp::Test:
      member("path", operation.path);
      out += ",\"value\":";
      json::append_value(out, operation.value);
      break;
  }
  out += '}';
}

}  // namespace

const char* patch_op_name(PatchOp op) {
  switch (op) {
    case PatchOp::Add:
      return "add";
    case PatchOp::Remove:
      return "remove";
    case PatchOp::Replace:
      return "replace";
    case PatchOp::Move:
      return "move";
    case PatchOp::Copy:
      return "copy";
    case PatchOp::Test:
      return "test";
  }
  // Reached only when `op` holds a number outside the enumerators; the switch has no default, so
  // compilers can warn about an unhandled new one.
  return "add";
}

Result<std::string> app_state_message_to_text(const AppStateMessage& message) {
  std::string out;
  out.reserve(128);
  if (const auto* full = std::get_if<app_state_message::FullState>(&message)) {
    out += "{\"FullState\":";
    auto written = json::append_text(out, full->state);
    // The partly written text is dropped with the error.
    if (!written) return make_error(written.error());
  } else {
    const auto& patch = std::get<app_state_message::Patch>(message);
    out += "{\"Patch\":[";
    // An empty list still gives a complete message, {"Patch":[]}.
    for (std::size_t i = 0; i < patch.operations.size(); ++i) {
      if (i) out += ',';
      write_operation(out, patch.operations[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace dravik

DRAVIK_JSON_CODEC_DEFINE_WRITE_ONLY(dravik::AppStateContext)
