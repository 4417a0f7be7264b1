// Writes src/generated/bridge.ts, the pages' types of what crosses to the back end,
// from the back end's own lists: the event list, the records' JSON field lists and
// enum texts, and the two tables that register the IPC commands. A renamed event or
// command, or a record whose fields changed, then fails the page build.
//
//   node scripts/bridgeTypes.mjs [--root <checkout>] [--out <file>]

import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// Blocks of the form `struct <kind><Type> { ... };` in a header.
function blocks(text, kind) {
  const found = [];
  const start = new RegExp(`struct (?:dravik::json::)?${kind}<([\\w:]+)>\\s*\\{`, "g");
  for (const match of text.matchAll(start)) {
    const end = text.indexOf("\n};", match.index);
    found.push({ type: plainName(match[1]), body: text.slice(match.index, end === -1 ? undefined : end) });
  }
  return found;
}

// The name a C++ type goes by on the page: without the application's namespace.
const plainName = (type) => type.replace(/^dravik::/, "");

export function readEvents(text) {
  const list = text.slice(text.indexOf("#define DRAVIK_EVENTS"));
  const events = [];
  for (const [, kind, args] of list.matchAll(/X_(UNIT|ONE|PAIR|EMPTY)\(((?:[^()]|\([^()]*\))*)\)/g)) {
    if (args === "X_UNIT, X_ONE, X_PAIR, X_EMPTY") continue;
    const [name, ...payload] = splitArguments(args);
    events.push({ kind, name, payload });
  }
  if (events.length === 0) throw new Error("The event list names no events");
  return events;
}

// Splits at the commas outside angle brackets.
function splitArguments(text) {
  const parts = [];
  let depth = 0;
  let current = "";
  for (const c of text) {
    if (c === "<") depth += 1;
    if (c === ">") depth -= 1;
    if (c === "," && depth === 0) {
      parts.push(current.trim());
      current = "";
    } else current += c;
  }
  parts.push(current.trim());
  return parts;
}

export function readRecords(headers) {
  const records = new Map();
  const enums = new Map();
  for (const text of headers) {
    for (const { type, body } of blocks(text, "Record")) {
      // A field's key is its name unless the field is renamed for its JSON form.
      const fields = body.matchAll(/\bfield\("([^"]+)",[^)]*\)((?:\s*\.\w+\([^)]*\))*)/g);
      records.set(type, [...fields].map(([, name, modifiers]) => /\.rename\("([^"]+)"\)/.exec(modifiers)?.[1] ?? name));
    }
    for (const { type, body } of blocks(text, "Enum")) {
      enums.set(type, [...body.matchAll(/\{\s*[\w:]+::\w+\s*,\s*"([^"]*)"/g)].map((m) => m[1]));
    }
  }
  return { records, enums };
}

// The names in a table of `{"name", handler}` pairs that follows `marker`.
export function readCommands(text, marker) {
  const at = text.indexOf(marker);
  if (at === -1) throw new Error(`No command table after ${JSON.stringify(marker)}`);
  const table = text.slice(at, text.indexOf("\n  };", at));
  const names = [...table.matchAll(/^\s*\{"([^"]+)",/gm)].map((m) => m[1]);
  if (names.length === 0) throw new Error(`The command table after ${JSON.stringify(marker)} names no commands`);
  return names;
}

const primitives = new Map([
  ["std::string", "string"],
  ["bool", "boolean"],
  ["std::uint8_t", "number"],
  ["std::int32_t", "number"],
  ["std::int64_t", "number"],
  ["std::uint32_t", "number"],
  ["std::uint64_t", "number"],
  ["double", "number"],
]);

// The TypeScript form of a payload type. Enums take their texts from the back end;
// records and the other named types come from the pages' declared payload types,
// and each record is checked below to have exactly the back end's fields.
function typeOf(cpp, known, used) {
  const inner = /^std::(vector|optional)<(.+)>$/.exec(cpp);
  if (inner) {
    const element = typeOf(inner[2], known, used);
    return inner[1] === "vector" ? `(${element})[]` : `${element} | null`;
  }
  const primitive = primitives.get(cpp);
  if (primitive) return primitive;
  if (!/^[\w:]+$/.test(cpp)) throw new Error(`No page type for the payload type ${cpp}`);
  const name = cpp.split("::").at(-1);
  if (known.enums.has(plainName(cpp))) return `enums.${name}`;
  used.add(name);
  if (known.records.has(plainName(cpp))) known.checked.set(name, known.records.get(plainName(cpp)));
  return `declared.${name}`;
}

const union = (names) => (names.length === 0 ? "never" : names.map((n) => JSON.stringify(n)).join(" | "));

export function generate({ events, records, enums, commands }) {
  const known = { records, enums, checked: new Map() };
  const used = new Set();
  const payloads = events.map(({ kind, name, payload }) => {
    switch (kind) {
      case "UNIT":
        return `  ${name}: null;`;
      case "EMPTY":
        return `  ${name}: [];`;
      case "ONE":
        return `  ${name}: ${typeOf(payload[0], known, used)};`;
      case "PAIR":
        return `  ${name}: [${payload.map((p) => typeOf(p, known, used)).join(", ")}];`;
      default:
        throw new Error(`Unknown event kind ${kind}`);
    }
  });
  const lines = [
    "// Generated by scripts/bridgeTypes.mjs from the back end's sources; not committed.",
    "",
    `import type * as declared from "@/foundation/state/eventPayloads";`,
    "",
    "// Each enum's texts as the back end writes them.",
    "export namespace enums {",
    ...[...enums].map(([name, cases]) => `  export type ${name} = ${union(cases)};`),
    "}",
    "",
    "// Every event the back end reads, by name, with its payload.",
    "export interface EventPayloads {",
    ...payloads,
    "}",
    "",
    "export type EventName = keyof EventPayloads;",
    `export const eventNames = ${JSON.stringify(events.map((e) => e.name))} as const satisfies readonly EventName[];`,
    "",
    "// Every command the back end registers.",
    `export type IpcCommandName = ${union(commands)};`,
    `export const ipcCommandNames = ${JSON.stringify(commands)} as const satisfies readonly IpcCommandName[];`,
    "",
    "// A record's declared type has exactly the back end's fields: the mismatch names the keys.",
    "export type SameKeys<T, K extends PropertyKey> = [Exclude<keyof T, K>, Exclude<K, keyof T>] extends [never, never]",
    "  ? true",
    "  : { notInTheBackEnd: Exclude<keyof T, K>; missingOnThePage: Exclude<K, keyof T> };",
    "export type Holds<T extends true> = T;",
    ...[...known.checked].map(([name, fields]) => `export type ${name}Fields = Holds<SameKeys<declared.${name}, ${union(fields)}>>;`),
    "",
  ];
  return lines.join("\n");
}

export function readSources(root) {
  const recordsFolder = join(root, "src/records");
  const headers = readdirSync(recordsFolder)
    .filter((file) => file.endsWith("_json.h"))
    .sort()
    .map((file) => readFileSync(join(recordsFolder, file), "utf8"));
  const { records, enums } = readRecords(headers);
  return {
    events: readEvents(readFileSync(join(root, "src/records/event_list.h"), "utf8")),
    records,
    enums,
    commands: [
      ...readCommands(readFileSync(join(root, "src/app/ipc_commands.cpp"), "utf8"), "Status add_ipc_commands("),
      ...readCommands(readFileSync(join(root, "src/app/plugin_commands.cpp"), "utf8"), "handlers[] = {"),
    ],
  };
}

// Written only when it changed, so that builds after it see nothing new.
export function writeIfChanged(file, text) {
  if (existsSync(file) && readFileSync(file, "utf8") === text) return;
  mkdirSync(dirname(file), { recursive: true });
  const part = `${file}.${process.pid}.part`;
  writeFileSync(part, text);
  renameSync(part, file);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const option = (flag, fallback) => {
    const at = process.argv.indexOf(flag);
    return at === -1 ? fallback : resolve(process.argv[at + 1]);
  };
  const root = option("--root", resolve(here, "../.."));
  const out = option("--out", resolve(here, "../src/generated/bridge.ts"));
  try {
    writeIfChanged(out, generate(readSources(root)));
  } catch (error) {
    console.error(`bridgeTypes: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
