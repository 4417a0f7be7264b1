import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { generate, readSources } from "../scripts/bridgeTypes.mjs";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const checkout = resolve(web, "..");
const generatedFile = join(web, "src/generated/bridge.ts");

const config = ts.parseJsonConfigFileContent(
  ts.readConfigFile(join(web, "tsconfig.json"), ts.sys.readFile).config,
  ts.sys,
  web,
);

// The errors of `tsc --noEmit` over the given files, with the generated types and the
// fixture served from memory, so that nothing in the checkout changes.
function typeErrors(roots: string[], files: Map<string, string>): string[] {
  const host = ts.createCompilerHost(config.options);
  const read = host.readFile.bind(host);
  const exists = host.fileExists.bind(host);
  host.readFile = (file) => files.get(resolve(file)) ?? read(file);
  host.fileExists = (file) => files.has(resolve(file)) || exists(file);
  const program = ts.createProgram(roots, { ...config.options, noEmit: true }, host);
  return ts
    .getPreEmitDiagnostics(program)
    .map((d) => `${d.file ? d.file.fileName.slice(web.length + 1) : ""}: ${ts.flattenDiagnosticMessageText(d.messageText, " ")}`);
}

const currentBridge = generate(readSources(checkout));

// A type check of the pages takes seconds, more on a loaded machine.
const checkTimeout = 180_000;

// Runs `check` on a copy of the back end's sources with one text in `file` changed.
function withChangedCheckout(file: string, from: string, to: string, check: (root: string) => void): void {
  const root = mkdtempSync(join(tmpdir(), "dravik-bridge-"));
  try {
    for (const folder of ["src/records", "src/app"]) cpSync(join(checkout, folder), join(root, folder), { recursive: true });
    const source = readFileSync(join(root, file), "utf8");
    expect(source).toContain(from);
    writeFileSync(join(root, file), source.replace(from, to));
    check(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

describe("the pages' calls are checked against the back end's event and command lists", () => {
  const cases: { call: string; error: string | null }[] = [
    { call: `sendEvent("ActionRecording")`, error: null },
    { call: `sendEvent("ActionChangeTheme", "Dark")`, error: null },
    { call: `sendEvent("ActionChangeInputDevice", null)`, error: null },
    { call: `sendEvent("ActionLoginVerify", { email: "a@b.c", code: "123456" })`, error: null },
    { call: `sendEvent("DownloadTranscriptionModelError", ["tiny", "gone"])`, error: null },
    { call: `sendEvent("ActionTransformationSuccess", [])`, error: null },
    { call: `invoke("plugin:fs|read_file", { path: "a.wav", options: { baseDir: "AppCache" } })`, error: null },
    { call: `invoke("check_online").then((online: boolean) => online)`, error: null },
    // A misspelt event name.
    { call: `sendEvent("ActionRecordng")`, error: `"ActionRecordng"` },
    { call: `sendEvent("ActionAddTxt", "hello")`, error: `"ActionAddTxt"` },
    // A payload of the wrong type, or one missing, or one where none goes.
    { call: `sendEvent("ActionChangeTheme", "Blue")`, error: `"Blue"` },
    { call: `sendEvent("ActionAddText", 5)`, error: "number" },
    { call: `sendEvent("ActionAddText")`, error: "ActionAddText" },
    { call: `sendEvent("ActionRecording", "now")`, error: `"now"` },
    { call: `sendEvent("ActionLoginVerify", { email: "a@b.c" })`, error: "code" },
    { call: `sendEvent("DownloadTranscriptionModelError", ["tiny"])`, error: "[string]" },
    // A misspelt command, wrong arguments, and a misread answer.
    { call: `invoke("check_onlin")`, error: `"check_onlin"` },
    { call: `invoke("plugin:fs|read_file", { file: "a.wav" })`, error: "file" },
    { call: `invoke("plugin:app|version").then((v: number) => v)`, error: "number" },
  ];
  // One program for every case, each call in a fixture file of its own.
  const fixture = (index: number) => join(web, `src/bridgeFixture${index}.ts`);
  const files = new Map([[generatedFile, currentBridge]]);
  cases.forEach(({ call }, index) =>
    files.set(
      fixture(index),
      [
        `import { invoke } from "@/foundation/ipc";`,
        `import { sendEvent } from "@/foundation/state/sendEvent";`,
        `export const call = () => ${call};`,
        `export { invoke, sendEvent };`,
      ].join("\n"),
    ),
  );
  let errors: string[] = [];
  beforeAll(() => {
    errors = typeErrors(cases.map((_, index) => fixture(index)), files);
  }, checkTimeout);

  it.each(cases.map((c, index) => ({ ...c, index })))("$call", ({ error, index }) => {
    const own = errors.filter((e) => e.startsWith(`src/bridgeFixture${index}.ts:`));
    if (error === null) expect(own).toEqual([]);
    else expect(own.join("\n")).toContain(error);
  });
});

describe("a change on the back end's side fails the page build until the pages follow it", () => {
  // The page files that send events, call commands and declare the payloads.
  const pageFiles = [
    "src/foundation/state/index.ts",
    "src/foundation/state/eventPayloads.ts",
    "src/foundation/ipcCommands.ts",
    "src/models/useModels.ts",
    "src/foundation/opener.ts",
  ].map((file) => join(web, file));

  const cases: { change: string; file: string; from: string; to: string; error: string }[] = [
    { change: "a renamed event", file: "src/records/event_list.h", from: "X_UNIT(ActionRecording)", to: "X_UNIT(ActionRecord)", error: `"ActionRecording"` },
    { change: "an event whose payload changed", file: "src/records/event_list.h", from: "X_ONE(ActionDeletePersona, std::string)", to: "X_ONE(ActionDeletePersona, bool)", error: "boolean" },
    { change: "a renamed command", file: "src/app/ipc_commands.cpp", from: `{"check_online", check_online_command}`, to: `{"is_online", check_online_command}`, error: "is_online" },
    { change: "a renamed plug-in command", file: "src/app/plugin_commands.cpp", from: `{"plugin:opener|open_url",`, to: `{"plugin:opener|open_link",`, error: "open_link" },
    { change: "a record's renamed field", file: "src/records/personas_json.h", from: `field("voice_command", &T::voice_command),\n      field("paste_on_finish"`, to: `field("voice_phrase", &T::voice_command),\n      field("paste_on_finish"`, error: "voice_phrase" },
    { change: "a field's renamed JSON key", file: "src/records/releases_json.h", from: `.rename("createdAt")`, to: `.rename("created")`, error: "created" },
    { change: "an enum's new text", file: "src/records/languages_json.h", from: `EnumCase<InterfaceTheme>{InterfaceTheme::Dark, "Dark"},`, to: `EnumCase<InterfaceTheme>{InterfaceTheme::Dark, "Dark"}, EnumCase<InterfaceTheme>{InterfaceTheme::Dark, "System"},`, error: "System" },
  ];

  it("the pages type-check against the back end as it is", () => {
    expect(typeErrors(pageFiles, new Map([[generatedFile, currentBridge]]))).toEqual([]);
  }, checkTimeout);

  it.each(cases)("$change", ({ file, from, to, error }) => {
    withChangedCheckout(file, from, to, (root) => {
      const errors = typeErrors(pageFiles, new Map([[generatedFile, generate(readSources(root))]]));
      expect(errors.join("\n")).toContain(error);
    });
  }, checkTimeout);
});

it("the generator refuses a payload type it has no page form for, naming it", () => {
  withChangedCheckout("src/records/event_list.h", "X_ONE(ActionAddText, std::string)", "X_ONE(ActionAddText, std::map<int, int>)", (root) =>
    expect(() => generate(readSources(root))).toThrow("std::map<int, int>"),
  );
});
