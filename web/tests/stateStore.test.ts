import { describe, expect, it, vi } from "vitest";
import { StateStore } from "@/foundation/state/stateStore";
import type { AppStateContext, AppStateMessage } from "@/foundation/state/types";
import { makeState } from "./support/state";

// A store with the subscriptions it opened: each one's messages go in through
// `send`, and its request resolves or rejects when the test says.
function storeWithSubscriptions() {
  const opened: { send: (message: AppStateMessage) => void; resolve: () => void; reject: (error: unknown) => void }[] = [];
  const open = vi.fn(
    (onMessage: (message: AppStateMessage) => void) =>
      new Promise<unknown>((resolve, reject) => opened.push({ send: onMessage, resolve: () => resolve(null), reject })),
  );
  const store = new StateStore(open);
  store.start();
  const first = opened[0]!;
  return { store, open, opened, handleMessage: (message: AppStateMessage) => first.send(message) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const badPatch = { Patch: [{ op: "replace" as const, path: "/missing/field", value: 1 }] };
const setLanguage = (language: string) => ({ Patch: [{ op: "replace" as const, path: "/language", value: language }] });

describe("StateStore", () => {
  it("drops patches before the first FullState, then follows FullState and patches in order", () => {
    const { store, handleMessage } = storeWithSubscriptions();
    const seen: (AppStateContext | null)[] = [];
    store.subscribe(() => seen.push(store.getState()));
    handleMessage(setLanguage("pl"));
    expect(store.getState()).toBeNull();
    handleMessage({ FullState: makeState((s) => (s.preferred_languages = [])) });
    handleMessage(setLanguage("pl"));
    handleMessage({ Patch: [{ op: "add", path: "/preferred_languages/-", value: "pl" }] });
    handleMessage({ Patch: [{ op: "add", path: "/preferred_languages/0", value: "de" }] });
    expect(store.getState()?.language).toBe("pl");
    expect(store.getState()?.preferred_languages).toEqual(["de", "pl"]);
    // Each message gave a new object; the earlier ones were left as they were.
    expect(seen).toHaveLength(4);
    expect(seen[1]?.language).toBe("pl");
    expect(seen[1]?.preferred_languages).toEqual([]);
    expect(new Set(seen).size).toBe(4);
  });

  it("keeps the previous state after a failed patch and recovers through the whole state", () => {
    const { store, open, opened, handleMessage } = storeWithSubscriptions();
    handleMessage({ FullState: makeState() });
    const before = store.getState();
    vi.spyOn(console, "error").mockImplementation(() => {});
    handleMessage(badPatch);
    expect(store.getState()).toBe(before);
    expect(open).toHaveBeenCalledTimes(2);
    // A patch meant for a state the page does not hold is not applied to the old one.
    handleMessage(setLanguage("pl"));
    expect(store.getState()).toBe(before);
    expect(open).toHaveBeenCalledTimes(2);
    opened[1]!.send({ FullState: makeState((s) => (s.language = "fr")) });
    expect(store.getState()?.language).toBe("fr");
    opened[1]!.send(setLanguage("pl"));
    expect(store.getState()?.language).toBe("pl");
    // The first subscription's messages belong to the past now.
    handleMessage(setLanguage("it"));
    handleMessage({ FullState: makeState((s) => (s.language = "de")) });
    expect(store.getState()?.language).toBe("pl");
  });

  it("asks again at the next patch when the new subscription failed", async () => {
    const { store, open, opened, handleMessage } = storeWithSubscriptions();
    vi.spyOn(console, "error").mockImplementation(() => {});
    handleMessage({ FullState: makeState() });
    handleMessage(badPatch);
    opened[1]!.reject("back end busy");
    await settle();
    handleMessage(setLanguage("pl"));
    expect(open).toHaveBeenCalledTimes(3);
    expect(store.getState()?.language).toBe("en");
    opened[2]!.send({ FullState: makeState((s) => (s.language = "pl")) });
    expect(store.getState()?.language).toBe("pl");
  });

  it("takes a FullState that arrives during recovery, then the new subscription's", () => {
    const { store, opened, handleMessage } = storeWithSubscriptions();
    vi.spyOn(console, "error").mockImplementation(() => {});
    handleMessage({ FullState: makeState() });
    handleMessage(badPatch);
    handleMessage({ FullState: makeState((s) => (s.language = "de")) });
    handleMessage(setLanguage("it"));
    expect(store.getState()?.language).toBe("it");
    opened[1]!.send({ FullState: makeState((s) => (s.language = "fr")) });
    expect(store.getState()?.language).toBe("fr");
  });

  it("logs why a patch failed without the state it holds", () => {
    const { handleMessage } = storeWithSubscriptions();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    handleMessage({ FullState: makeState((s) => (s.account_context.account.token = "secret-token")) });
    handleMessage(badPatch);
    expect(errors).toHaveBeenCalledOnce();
    expect(JSON.stringify(errors.mock.calls)).not.toContain("secret-token");
  });

  it("recovers from a refused prototype path without touching Object.prototype", () => {
    const { open, handleMessage } = storeWithSubscriptions();
    vi.spyOn(console, "error").mockImplementation(() => {});
    handleMessage({ FullState: makeState() });
    handleMessage({ Patch: [{ op: "add", path: "/__proto__/polluted", value: "yes" }] });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(open).toHaveBeenCalledTimes(2);
  });
});
