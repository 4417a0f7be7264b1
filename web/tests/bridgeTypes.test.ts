import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

// The types the back end's build writes from its records, event list and command list.
const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const generatedFile = join(web, "src/generated/bridge.ts");

const config = ts.parseJsonConfigFileContent(ts.readConfigFile(join(web, "tsconfig.json"), ts.sys.readFile).config, ts.sys, web);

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

const currentBridge = readFileSync(generatedFile, "utf8");

// A type check of the pages takes seconds, more on a loaded machine.
const checkTimeout = 180_000;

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
    errors = typeErrors(
      cases.map((_, index) => fixture(index)),
      files,
    );
  }, checkTimeout);

  it.each(cases.map((c, index) => ({ ...c, index })))("$call", ({ error, index }) => {
    const own = errors.filter((e) => e.startsWith(`src/bridgeFixture${index}.ts:`));
    if (error === null) expect(own).toEqual([]);
    else expect(own.join("\n")).toContain(error);
  });
});

describe("a change on the back end's side fails the page build until the pages follow it", () => {
  // The page files that send events, call commands and read the records changed below.
  const pageFiles = [
    "src/foundation/state/index.ts",
    "src/foundation/ipcCommands.ts",
    "src/models/useModels.ts",
    "src/foundation/opener.ts",
    "src/foundation/theme.ts",
    "src/conversation/ConversationList.tsx",
    "src/pages/settings/personas/PersonaListPage.tsx",
    "src/pages/settings/shell/HelpMenu.tsx",
    "src/pages/recorder/windowState.ts",
  ].map((file) => join(web, file));

  // Each change is what the generator writes after the change in the back end's records.
  const cases: { change: string; from: string; to: string; error: string }[] = [
    { change: "a renamed event", from: "  ActionRecording: null;", to: "  ActionRecord: null;", error: `"ActionRecording"` },
    {
      change: "an event whose payload changed",
      from: "  ActionDeletePersona: string;",
      to: "  ActionDeletePersona: boolean;",
      error: "boolean",
    },
    { change: "a renamed command", from: "  check_online: {", to: "  is_online: {", error: "check_online" },
    {
      change: "a command whose arguments changed",
      from: "export interface OpenUrlArguments {\n  url: string;",
      to: "export interface OpenUrlArguments {\n  link: string;",
      error: "url",
    },
    { change: "a record's renamed field", from: "  voice_command: string;", to: "  voice_phrase: string;", error: "voice_command" },
    { change: "a field's renamed JSON key", from: "  createdAt: string;", to: "  created: string;", error: "createdAt" },
    {
      change: "an enum's text that is gone",
      from: `export type InterfaceTheme =\n  | "Light"\n  | "Dark";`,
      to: `export type InterfaceTheme =\n  | "Light"\n  | "Night";`,
      error: `"Dark"`,
    },
  ];

  it(
    "the pages type-check against the back end as it is",
    () => {
      expect(typeErrors(pageFiles, new Map([[generatedFile, currentBridge]]))).toEqual([]);
    },
    checkTimeout,
  );

  it.each(cases)(
    "$change",
    ({ from, to, error }) => {
      expect(currentBridge).toContain(from);
      const errors = typeErrors(pageFiles, new Map([[generatedFile, currentBridge.replace(from, to)]]));
      expect(errors.join("\n")).toContain(error);
    },
    checkTimeout,
  );
});
