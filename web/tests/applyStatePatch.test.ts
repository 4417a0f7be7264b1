import { applyPatch, type Operation } from "fast-json-patch";
import { describe, expect, it } from "vitest";
import { applyStatePatch } from "@/foundation/state/applyStatePatch";
import type { AppStateContext, History, PatchOperation } from "@/foundation/state/types";
import { makeState } from "./support/state";

const text = (role: string, value: string) => ({
  role,
  content: [{ type: "text" as const, text: value }],
  created_at: "2026-12-15T21:05:00Z",
  audio_file_path: null,
});
const entry = (id: string): History => ({
  id,
  title: `Title ${id}`,
  persona_name: "Assistant",
  model_name: "gpt-4.1-mini",
  created_at: "2026-12-15T21:05:00Z",
  conversation: [text("user", `question ${id}`), text("assistant", `answer ${id}`)],
});
const withHistory = () =>
  makeState((s) => {
    s.history_context.history = ["a", "b", "c"].map(entry);
    s.conversation_context.dictionary = ["one", "two"];
  });

// The value at a JSON pointer, read without the code under test.
function at(document: unknown, pointer: string): unknown {
  return pointer === ""
    ? document
    : pointer
        .slice(1)
        .split("/")
        .reduce<unknown>((value, key) => (value as Record<string, unknown>)[key], document);
}

describe("applyStatePatch", () => {
  it("applies the operations in order, each on the result of the one before", () => {
    const state = makeState();
    const result = applyStatePatch(state, [
      { op: "add", path: "/errors/-", value: { id: "a", message: "first", timestamp: "t" } },
      { op: "replace", path: "/errors/0/message", value: "changed" },
      { op: "copy", from: "/errors/0", path: "/errors/-" },
      { op: "move", from: "/errors/1/message", path: "/errors/1/text" },
      { op: "test", path: "/errors/0/id", value: "a" },
      { op: "remove", path: "/errors/1/id" },
    ]);
    expect(result.errors).toEqual([
      { id: "a", message: "changed", timestamp: "t" },
      { timestamp: "t", text: "changed" },
    ]);
    expect(state.errors).toEqual([]);
  });

  it("leaves the state it was given unchanged and returns a new object", () => {
    const state = makeState();
    const before = JSON.stringify(state);
    const same = applyStatePatch(state, []);
    expect(same).toEqual(state);
    expect(same).not.toBe(state);
    const changed = applyStatePatch(state, [{ op: "replace", path: "/language", value: "pl" }]);
    expect(changed.language).toBe("pl");
    expect(changed.shortcuts).toBe(state.shortcuts);
    expect(JSON.stringify(state)).toBe(before);
  });

  it("undoes the pointer escapes in each path component", () => {
    const state = makeState((s) => {
      s.mcp_context.server_configs = [
        {
          id: "x",
          name: "n",
          key: "k",
          description: "",
          kind: { Local: { command: "c", env_vars: {} } },
          enabled: false,
          state: "Disabled",
        },
      ];
    });
    const result = applyStatePatch(state, [{ op: "add", path: "/mcp_context/server_configs/0/kind/Local/env_vars/a~1b~0c", value: "v" }]);
    expect(result.mcp_context.server_configs[0]?.kind).toEqual({ Local: { command: "c", env_vars: { "a/b~c": "v" } } });
  });

  it("takes the empty path as the whole document", () => {
    const replacement = makeState((s) => (s.language = "de"));
    expect(applyStatePatch(makeState(), [{ op: "replace", path: "", value: replacement }])).toEqual(replacement);
  });

  // Only the objects and arrays on the way to a change are new: rows name paths that
  // must be new, and paths of the result that must be the very objects of the state.
  const sharing: [string, PatchOperation[], string[], [string, string][]][] = [
    [
      "a field of one history entry",
      [{ op: "replace", path: "/history_context/history/1/title", value: "Renamed" }],
      ["", "/history_context", "/history_context/history", "/history_context/history/1"],
      [
        ["/history_context/history/0", "/history_context/history/0"],
        ["/history_context/history/2", "/history_context/history/2"],
        ["/history_context/history/1/conversation", "/history_context/history/1/conversation"],
        ["/personas_context", "/personas_context"],
        ["/conversation_context", "/conversation_context"],
      ],
    ],
    [
      "a word appended to the dictionary",
      [{ op: "add", path: "/conversation_context/dictionary/-", value: "three" }],
      ["", "/conversation_context", "/conversation_context/dictionary"],
      [
        ["/history_context", "/history_context"],
        ["/conversation_context/conversation", "/conversation_context/conversation"],
      ],
    ],
    [
      "an entry removed: the others move up unchanged",
      [{ op: "remove", path: "/history_context/history/0" }],
      ["/history_context/history"],
      [
        ["/history_context/history/0", "/history_context/history/1"],
        ["/history_context/history/1", "/history_context/history/2"],
      ],
    ],
    [
      "a message added to an entry, then its title set",
      [
        { op: "add", path: "/history_context/history/2/conversation/2", value: text("user", "more") },
        { op: "replace", path: "/history_context/history/2/title", value: "Longer" },
      ],
      ["/history_context/history/2", "/history_context/history/2/conversation"],
      [
        ["/history_context/history/2/conversation/0", "/history_context/history/2/conversation/0"],
        ["/history_context/history/1", "/history_context/history/1"],
      ],
    ],
    ["a test alone", [{ op: "test", path: "/history_context/history/0/id", value: "a" }], [""], [["/history_context", "/history_context"]]],
  ];
  it.each(sharing)("shares what %s does not touch", (_, operations, fresh, shared) => {
    const state = withHistory();
    const before = JSON.stringify(state);
    const result = applyStatePatch(state, operations);
    const reference = applyPatch(structuredClone(state), structuredClone(operations) as Operation[], true).newDocument;
    expect(result).toEqual(reference);
    for (const path of fresh) expect(at(result, path), `new: ${path || "the state"}`).not.toBe(at(state, path));
    for (const [resultPath, statePath] of shared) expect(at(result, resultPath), `shared: ${resultPath}`).toBe(at(state, statePath));
    expect(JSON.stringify(state)).toBe(before);
  });

  // The forms the back end's differ writes for a list: the common ends kept, the
  // differing middle replaced element by element, then removals at one index one after
  // another, or additions at following indexes up to the length; and whole values
  // replaced where a field was null.
  const listEdits: [string, string[], PatchOperation[], string[]][] = [
    [
      "removals at one index",
      ["a", "b", "c", "d", "e"],
      [
        { op: "remove", path: "/conversation_context/dictionary/2" },
        { op: "remove", path: "/conversation_context/dictionary/2" },
      ],
      ["a", "b", "e"],
    ],
    [
      "additions at following indexes",
      ["a", "e"],
      [
        { op: "add", path: "/conversation_context/dictionary/1", value: "b" },
        { op: "add", path: "/conversation_context/dictionary/2", value: "c" },
      ],
      ["a", "b", "c", "e"],
    ],
    ["an addition at the length", ["a"], [{ op: "add", path: "/conversation_context/dictionary/1", value: "b" }], ["a", "b"]],
    ["an addition into an empty list", [], [{ op: "add", path: "/conversation_context/dictionary/0", value: "a" }], ["a"]],
    ["an addition at the end by -", ["a"], [{ op: "add", path: "/conversation_context/dictionary/-", value: "b" }], ["a", "b"]],
    [
      "a replaced middle, then a removal",
      ["a", "x", "y", "e"],
      [
        { op: "replace", path: "/conversation_context/dictionary/1", value: "b" },
        { op: "remove", path: "/conversation_context/dictionary/2" },
      ],
      ["a", "b", "e"],
    ],
    ["the last element removed", ["a", "b"], [{ op: "remove", path: "/conversation_context/dictionary/1" }], ["a"]],
  ];
  it.each(listEdits)("applies the back end's list edits: %s", (_, before, operations, after) => {
    const state = makeState((s) => (s.conversation_context.dictionary = before));
    expect(applyStatePatch(state, operations).conversation_context.dictionary).toEqual(after);
    expect(state.conversation_context.dictionary).toEqual(before);
  });

  it("replaces a null field by a record, then a field inside it", () => {
    const state = makeState((s) => (s.active_persona = null));
    const persona = makeState().personas_context.personas[0]!;
    const result = applyStatePatch(state, [
      { op: "replace", path: "/active_persona", value: persona },
      { op: "replace", path: "/active_persona/name", value: "Renamed" },
    ]);
    expect(result.active_persona).toEqual({ ...persona, name: "Renamed" });
    // The patch's own value is not changed by the operation after it.
    expect(persona.name).not.toBe("Renamed");
    expect(state.active_persona).toBeNull();
  });

  it("keeps a copied value apart from its source", () => {
    const state = withHistory();
    const result = applyStatePatch(state, [
      { op: "copy", from: "/history_context/history/0", path: "/history_context/history/-" },
      { op: "replace", path: "/history_context/history/3/title", value: "Copy" },
    ]);
    expect(result.history_context.history.map((h) => h.title)).toEqual(["Title a", "Title b", "Title c", "Copy"]);
    expect(state.history_context.history[0]!.title).toBe("Title a");
  });

  it("moves a value, leaving no trace at its source", () => {
    const state = withHistory();
    const result = applyStatePatch(state, [{ op: "move", from: "/history_context/history/0", path: "/history_context/history/2" }]);
    expect(result.history_context.history.map((h) => h.id)).toEqual(["b", "c", "a"]);
    expect(result.history_context.history[2]).toBe(state.history_context.history[0]);
    expect(applyStatePatch(state, [{ op: "move", from: "/language", path: "/language" }]).language).toBe("en");
  });

  const failing: [string, PatchOperation[]][] = [
    ["a path that does not exist", [{ op: "replace", path: "/no_such_field/x", value: 1 }]],
    ["a failed test", [{ op: "test", path: "/language", value: "xx" }]],
    ["an unknown operation", [{ op: "merge" as PatchOperation["op"], path: "/language", value: "pl" }]],
    [
      "a later failing operation",
      [
        { op: "replace", path: "/language", value: "pl" },
        { op: "remove", path: "/nothing" },
      ],
    ],
    ["a document that is no longer an object", [{ op: "replace", path: "", value: 42 }]],
    ["__proto__ in the path", [{ op: "add", path: "/__proto__/polluted", value: true }]],
    ["__proto__ deeper in the path", [{ op: "add", path: "/errors/__proto__/polluted", value: true }]],
    ["constructor then prototype", [{ op: "add", path: "/constructor/prototype/polluted", value: true }]],
    ["constructor reached through a copy", [{ op: "copy", from: "/utils/constructor", path: "/language" }]],
    ["prototype as a component", [{ op: "add", path: "/utils/prototype", value: 1 }]],
    ["__proto__ in from", [{ op: "copy", from: "/__proto__", path: "/proto" }]],
    ["an addition past the length", [{ op: "add", path: "/conversation_context/dictionary/3", value: "x" }]],
    ["a removal at the length", [{ op: "remove", path: "/conversation_context/dictionary/2" }]],
    ["a replacement at the length", [{ op: "replace", path: "/conversation_context/dictionary/2", value: "x" }]],
    ["- in a removal", [{ op: "remove", path: "/conversation_context/dictionary/-" }]],
    ["an index with a leading zero", [{ op: "replace", path: "/conversation_context/dictionary/01", value: "x" }]],
    ["an index that is not a number", [{ op: "replace", path: "/conversation_context/dictionary/first", value: "x" }]],
    ["a negative index", [{ op: "add", path: "/conversation_context/dictionary/-1", value: "x" }]],
    ["a replacement of a member that is not there", [{ op: "replace", path: "/conversation_context/nothing", value: 1 }]],
    ["an addition below a text", [{ op: "add", path: "/language/x", value: 1 }]],
    ["an addition below a missing member", [{ op: "add", path: "/nothing/x", value: 1 }]],
    ["a path without its leading slash", [{ op: "replace", path: "language", value: "pl" }]],
    ["an operation without its value", [{ op: "replace", path: "/language" }]],
    ["a move without from", [{ op: "move", path: "/language" }]],
    ["a move into its own member", [{ op: "move", from: "/conversation_context", path: "/conversation_context/inner" }]],
    ["a removal of the whole state", [{ op: "remove", path: "" }]],
    ["a test of an inner value that differs", [{ op: "test", path: "/conversation_context/dictionary", value: ["one"] }]],
    [
      "a failure after changes deep inside",
      [
        { op: "replace", path: "/history_context/history/0/title", value: "changed" },
        { op: "add", path: "/conversation_context/dictionary/0", value: "zero" },
        { op: "test", path: "/language", value: "xx" },
      ],
    ],
  ];
  it.each(failing)("refuses %s and throws, leaving the state as it was", (_, operations) => {
    const state = withHistory();
    const before = JSON.stringify(state);
    const { history_context, conversation_context } = state;
    expect(() => applyStatePatch(state, operations)).toThrow();
    expect(JSON.stringify(state)).toBe(before);
    expect(state.history_context).toBe(history_context);
    expect(state.conversation_context).toBe(conversation_context);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  // Random patches over a small document, compared with the reference library applied
  // to a copy: the same result, or a failure in both.
  it("agrees with a reference applier on random patches", () => {
    let seed = 12345;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pick = <T>(items: T[]): T => items[random(items.length)]!;
    const pointers = (value: unknown, prefix = ""): string[] => {
      if (value === null || typeof value !== "object") return [prefix];
      const keys = Array.isArray(value) ? [...value.keys()].map(String) : Object.keys(value);
      return [
        prefix,
        ...keys.flatMap((key) =>
          pointers((value as Record<string, unknown>)[key], `${prefix}/${key.replace(/~/g, "~0").replace(/\//g, "~1")}`),
        ),
      ];
    };
    const values = () => pick<unknown>([1, "text", null, [], {}, [1, 2], { k: "v" }]);
    for (let round = 0; round < 400; round += 1) {
      let document: unknown = { list: ["a", "b", { deep: [1, 2] }], map: { "x/y": 1, "t~": [] }, flag: true, n: null };
      const start = structuredClone(document);
      const operations: PatchOperation[] = [];
      const length = 1 + random(5);
      for (let i = 0; i < length; i += 1) {
        const all = pointers(document);
        const op = pick(["add", "remove", "replace", "move", "copy", "test"] as const);
        // Mostly places that exist; else one past an existing one: a new member, the end
        // of a list, an index that may be past it (not for move and copy, whose index
        // the reference does not check).
        const past = [`${pick(all)}/new`, `${pick(all)}/-`, ...(op === "move" || op === "copy" ? [] : [`${pick(all)}/${random(5)}`])];
        const target = random(10) < 7 ? pick(all) : pick(past);
        const from = pick(all);
        const operation: PatchOperation =
          op === "move" || op === "copy"
            ? { op, from, path: target }
            : op === "remove"
              ? { op, path: target }
              : { op, path: target, value: op === "test" && random(2) === 0 ? structuredClone(at(document, from)) : values() };
        // The reference lets a value move into itself; the standard refuses it, as ours does.
        if (op === "move" && target.startsWith(`${from}/`)) continue;
        operations.push(operation);
        try {
          document = applyPatch(structuredClone(document), [structuredClone(operation) as Operation], true).newDocument;
        } catch {
          break;
        }
        // Past a document that is no longer an object the reference writes members
        // into texts and numbers; the patch has failed by then anyway.
        if (document === null || typeof document !== "object" || Array.isArray(document)) break;
      }
      const state = structuredClone(start) as unknown as AppStateContext;
      let expected: unknown;
      try {
        expected = applyPatch(structuredClone(start), structuredClone(operations) as Operation[], true).newDocument;
        if (expected === null || typeof expected !== "object" || Array.isArray(expected)) expected = "fails";
      } catch {
        expected = "fails";
      }
      let actual: unknown;
      try {
        actual = applyStatePatch(state, operations);
      } catch {
        actual = "fails";
      }
      expect(actual, JSON.stringify(operations)).toEqual(expected);
      expect(state).toEqual(start);
    }
  });
});
