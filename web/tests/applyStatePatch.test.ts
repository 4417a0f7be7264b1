import { describe, expect, it } from "vitest";
import { applyStatePatch } from "@/foundation/state/applyStatePatch";
import type { PatchOperation } from "@/foundation/state/types";
import { makeState } from "./support/state";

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
    expect(changed.shortcuts).not.toBe(state.shortcuts);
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
    const result = applyStatePatch(state, [
      { op: "add", path: "/mcp_context/server_configs/0/kind/Local/env_vars/a~1b~0c", value: "v" },
    ]);
    expect(result.mcp_context.server_configs[0]?.kind).toEqual({ Local: { command: "c", env_vars: { "a/b~c": "v" } } });
  });

  it("takes the empty path as the whole document", () => {
    const replacement = makeState((s) => (s.language = "de"));
    expect(applyStatePatch(makeState(), [{ op: "replace", path: "", value: replacement }])).toEqual(replacement);
  });

  const failing: [string, PatchOperation[]][] = [
    ["a path that does not exist", [{ op: "replace", path: "/no_such_field/x", value: 1 }]],
    ["a failed test", [{ op: "test", path: "/language", value: "xx" }]],
    ["an unknown operation", [{ op: "merge" as PatchOperation["op"], path: "/language", value: "pl" }]],
    ["a later failing operation", [{ op: "replace", path: "/language", value: "pl" }, { op: "remove", path: "/nothing" }]],
    ["a document that is no longer an object", [{ op: "replace", path: "", value: 42 }]],
    ["__proto__ in the path", [{ op: "add", path: "/__proto__/polluted", value: true }]],
    ["__proto__ deeper in the path", [{ op: "add", path: "/errors/__proto__/polluted", value: true }]],
    ["constructor then prototype", [{ op: "add", path: "/constructor/prototype/polluted", value: true }]],
    ["constructor reached through a copy", [{ op: "copy", from: "/utils/constructor", path: "/language" }]],
    ["prototype as a component", [{ op: "add", path: "/utils/prototype", value: 1 }]],
    ["__proto__ in from", [{ op: "copy", from: "/__proto__", path: "/proto" }]],
  ];
  it.each(failing)("refuses %s and throws", (_, operations) => {
    const state = makeState();
    expect(() => applyStatePatch(state, operations)).toThrow();
    expect(state.language).toBe("en");
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
