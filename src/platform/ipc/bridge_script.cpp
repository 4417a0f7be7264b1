/*
 * Builds the script that a page uses to call the back end and to take what comes back. In the
 * page, `invoke` stores a pair of callbacks under fresh ids, posts a text of lines (key, page
 * token, both ids, kind, command, arguments) and leaves the promise open. `answer` later finds the
 * callback by id and settles it, and whichever of the pair runs removes both. A `Channel` uses the
 * same map and id counter, but its entry stays, since many messages arrive under one id. The page
 * token is drawn at random on each run, so scripts made for an earlier document find no match and
 * do nothing.
 */
#include "platform/ipc/bridge_script.h"

#include <fmt/format.h>

#include "platform/ipc/ipc_message.h"

namespace dravik::platform {
namespace {

// {0}: the handler name, {1}: the main frame's key, both as string literals; {2}: the
// longest command line, {3} and {4}: the longest JSON and Base64 arguments, in characters.
constexpr std::string_view bridge_template = R"JS((() => {{
  "use strict";
  if (window.__DRAVIK_INTERNALS__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[{0}];
  if (!handler) return;
  // Taken now, so that page code replacing them later cannot see or change the calls.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const fromCharCode = String.fromCharCode;
  const base64 = window.btoa.bind(window);
  const unbase64 = window.atob.bind(window);
  const key = {1};
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                          (b) => b.toString(16).padStart(2, "0")).join("");
  const callbacks = new Map();
  let nextId = 1;
  const register = (fn) => {{
    const id = nextId++;
    callbacks.set(id, fn);
    return id;
  }};

  class Channel {{
    #next = 0;
    #held = new Map();
    constructor(onmessage) {{
      this.onmessage = onmessage || (() => {{}});
      this.id = register((sequence, value) => this.#receive(sequence, value));
    }}
    // A message that arrives early waits until every message before it was handed over.
    #receive(sequence, value) {{
      this.#held.set(sequence, value);
      while (this.#held.has(this.#next)) {{
        const message = this.#held.get(this.#next);
        this.#held.delete(this.#next);
        this.#next += 1;
        try {{
          this.onmessage(message);
        }} catch (error) {{
          console.error(error);
        }}
      }}
    }}
    toJSON() {{
      return "__CHANNEL__:" + this.id;
    }}
  }}

  const invoke = (cmd, args = {{}}) => new Promise((resolve, reject) => {{
    const resolveId = register((value) => {{
      callbacks.delete(resolveId);
      callbacks.delete(rejectId);
      resolve(value);
    }});
    const rejectId = register((error) => {{
      callbacks.delete(resolveId);
      callbacks.delete(rejectId);
      reject(error);
    }});
    // Lines the shell reads before it parses anything (see ipc_message.h); bytes go as
    // Base64, a third more than the bytes rather than four times as a JSON array.
    // What the shell would refuse on its length is not sent: a long command line goes
    // cut, arguments past their bound go as their length alone, so that the shell's
    // refusal costs the interface nothing.
    let kind = "json";
    let payload;
    try {{
      const head = key + "\n" + page + "\n" + resolveId + "\n" + rejectId + "\n";
      const command = stringify(String(cmd));
      if (command.length > {2}) {{
        post(head + kind + "\n" + command.slice(0, {2} + 1));
        return;
      }}
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {{
        kind = "bytes";
        const bytes = args instanceof ArrayBuffer
            ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        const length = 4 * Math.ceil(bytes.length / 3);
        if (length > {4}) {{
          post(head + kind + " " + length + "\n" + command + "\n");
          return;
        }}
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000) {{
          text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }}
        payload = base64(text);
      }} else {{
        payload = stringify(args);
        if (payload !== undefined && payload.length > {3}) {{
          post(head + kind + " " + payload.length + "\n" + command + "\n");
          return;
        }}
      }}
      post(head + kind + "\n" + command + "\n" + payload);
    }} catch (error) {{
      callbacks.delete(resolveId);
      callbacks.delete(rejectId);
      reject(String(error));
    }}
  }});

  // Called by the back end. A token of another document means the answer was meant
  // for the page that this one replaced.
  const answer = (token, id, text) => {{
    const callback = token === page && callbacks.get(id);
    if (callback) callback(parse(text));
  }};
  const message = (token, id, sequence, text) => {{
    const callback = token === page && callbacks.get(id);
    if (callback) callback(sequence, parse(text));
  }};

  // A block of 16-bit samples, Base64 of their little-endian bytes: handed over as the array
  // of numbers that a JSON message would have been.
  const samples = (token, id, sequence, text) => {{
    const callback = token === page && callbacks.get(id);
    if (!callback) return;
    const bytes = unbase64(text);
    const block = [];
    for (let i = 0; i + 1 < bytes.length; i += 2) {{
      const value = bytes.charCodeAt(i) | (bytes.charCodeAt(i + 1) << 8);
      block.push(value >= 0x8000 ? value - 0x10000 : value);
    }}
    callback(sequence, block);
  }};

  Object.defineProperty(window, "__DRAVIK_INTERNALS__", {{
    value: Object.freeze({{ invoke, Channel, answer, message, samples }}),
  }});
}})();
)JS";

// Returns `text` with its surrounding quotes as one JavaScript string literal. It works byte by
// byte, and each escaped byte becomes one character in the page, so only ASCII text comes out
// there as the same string.
std::string js_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The key and the handler name are ASCII letters and digits; anything else is
    // escaped all the same.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      // These characters have no special meaning inside a literal, so they can stand as they are.
      out += c;
    } else {
      // The escape needs exactly two hex digits, hence the zero padding: a line break (byte 10)
      // becomes \x0a and a double quote \x22. The cast keeps bytes above 0x7f from being formatted
      // as negative numbers where char is signed.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }
  // The quotes belong to the result, which is why the template writes {0} and {1} without any of
  // its own.
  return out + "\"";
}

}  // namespace

// The key given here must be the one later passed to `read_call_head`, or every call from the page
// is refused. In the script it is a constant inside the closure and is not put on the frozen
// object that the page sees. A second run in the same document returns at its first check, so the
// callbacks and ids of the first run are kept.
std::string ipc_bridge_script(std::string_view main_frame_key) {
  // The arguments fill {0} to {4} by position, so their order must follow the template. Because of
  // `fmt::runtime` the template is checked only when this runs: a single brace added to the script
  // without doubling it throws here instead of failing the build. The bounds come out as 256,
  // 16777216 and 100663296, the same constants that `admit_call` uses, so both sides refuse at the
  // same length. Base64 writes 4 characters for 3 bytes, so the last bound lets 75497472 bytes
  // through. A command text of 300 characters is posted as its first 257 with no line break after
  // it, and `read_call_head` recognises it by exactly that.
  return fmt::format(fmt::runtime(bridge_template), js_literal(ipc_message_handler_name),
                     js_literal(main_frame_key), max_command_line, max_json_arguments,
                     max_bytes_arguments);
}

}  // namespace dravik::platform
