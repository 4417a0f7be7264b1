// The fixture pages of the embedded-page tests. Each page shows the live state
// it holds and writes to the console (which the app copies to its standard
// output) what it received and what the shell let it do.
const ipc = window.__DRAVIK_INTERNALS__;
const page = document.documentElement.dataset.page;
const say = (text) => console.log(`fixture ${page}: ${text}`);

document.addEventListener("securitypolicyviolation", (e) => {
  say(`policy refused ${e.effectiveDirective} ${e.blockedURI}`);
});

// RFC 6901 pointers; the operations the back end's diff makes.
function pointer(path) {
  return path === "" ? [] : path.slice(1).split("/").map((t) => t.replace(/~1/g, "/").replace(/~0/g, "~"));
}
function applyPatch(doc, operations) {
  const root = { doc: structuredClone(doc) };
  for (const op of operations) {
    const tokens = ["doc", ...pointer(op.path)];
    const last = tokens.pop();
    const parent = tokens.reduce((node, token) => node[token], root);
    const isArray = Array.isArray(parent);
    switch (op.op) {
      case "add":
        if (isArray) parent.splice(last === "-" ? parent.length : Number(last), 0, op.value);
        else parent[last] = op.value;
        break;
      case "replace":
        parent[isArray ? Number(last) : last] = op.value;
        break;
      case "remove":
        if (isArray) parent.splice(Number(last), 1);
        else delete parent[last];
        break;
      default:
        throw new Error(`unexpected operation ${op.op}`);
    }
  }
  return root.doc;
}

let noPersona = "No persona";
function render(state) {
  const rows = [
    ["Window", page],
    ["Persona", state.active_persona ? state.active_persona.name : noPersona],
    ["Conversation", state.conversation_context.state],
    ["Language", state.language],
  ];
  const list = document.createElement("dl");
  for (const [name, value] of rows) {
    const term = document.createElement("dt");
    term.textContent = name;
    const detail = document.createElement("dd");
    detail.textContent = value;
    list.append(term, detail);
  }
  document.getElementById("root").replaceChildren(list);
}

async function attempt(name, cmd, args) {
  try {
    const value = await ipc.invoke(cmd, args);
    const shown = Array.isArray(value) ? `${value.length} bytes` : JSON.stringify(value);
    say(`${name} ran ${shown}`);
  } catch (error) {
    say(`${name} refused ${error}`);
  }
}

async function checks() {
  await attempt("version", "plugin:app|version", {});
  await attempt("updater check", "plugin:updater|check", {});
  await attempt("window close", "plugin:window|close", {});
  await attempt("app name", "plugin:app|name", {});
  await attempt("drag", "plugin:window|start_dragging", {});
  await attempt("maximize", "plugin:window|internal_toggle_maximize", {});
  await attempt("read recording", "plugin:fs|read_file", { path: "audio/probe.wav", options: { baseDir: "AppCache" } });
  await attempt("read store", "plugin:fs|read_file", { path: "app_state.json", options: { baseDir: "AppData" } });
  await attempt("open file url", "plugin:opener|open_url", { url: "file:///etc/passwd" });
  await attempt("open page", "plugin:opener|open_url", { url: `https://dravik.example/${page}` });
  await attempt("open local path", "plugin:opener|open_path", { path: "/etc/passwd" });
  try {
    await fetch("http://127.0.0.1:9/other-origin");
    say("fetch to another origin answered");
  } catch (error) {
    say(`fetch to another origin failed ${error}`);
  }
  const own = await fetch("./locales/en/recorder.json");
  noPersona = (await own.json())["No persona"];
  say(`own locale ${own.status}`);
  const missing = await fetch("./locales/de/recorder.json");
  say(`missing locale ${missing.status}`);
  const inline = document.createElement("script");
  inline.textContent = "window.inlineScriptRan = true;";
  document.head.append(inline);
  say(window.inlineScriptRan ? "inline script ran" : "inline script blocked");
}

const languages = { onboarding: "fr", settings: "de", recorder: "pl" };
let held = null;
const channel = new ipc.Channel((message) => {
  if ("FullState" in message) {
    held = message.FullState;
    say(`FullState language=${held.language}`);
    // A change of this page's own, so that every page sees patches come in.
    ipc.invoke("event", { event: { name: "ActionChangeTranscriptionLanguage", payload: languages[page] } });
    if (page === "onboarding") {
      ipc.invoke("event", { event: { name: "OpenSettings" } });
      ipc.invoke("event", { event: { name: "ActionOpenRecordingWindow" } });
    }
    checks();
  } else {
    held = applyPatch(held, message.Patch);
    say(`Patch language=${held.language}`);
  }
  render(held);
});
ipc.invoke("subscribe_to_new_app_state", { channel });
