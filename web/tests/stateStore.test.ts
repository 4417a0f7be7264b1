import { describe, expect, it, vi } from "vitest";
import { StateStore } from "@/foundation/state/stateStore";
import type { AppStateContext } from "@/foundation/state/types";
import { makeState } from "./support/state";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const badPatch = { Patch: [{ op: "replace" as const, path: "/missing/field", value: 1 }] };
const setLanguage = (language: string) => ({ Patch: [{ op: "replace" as const, path: "/language", value: language }] });

describe("StateStore", () => {
  it("drops patches before the first FullState, then follows FullState and patches in order", () => {
    const store = new StateStore(vi.fn());
    const seen: (AppStateContext | null)[] = [];
    store.subscribe(() => seen.push(store.getState()));
    store.handleMessage(setLanguage("pl"));
    expect(store.getState()).toBeNull();
    store.handleMessage({ FullState: makeState((s) => (s.preferred_languages = [])) });
    store.handleMessage(setLanguage("pl"));
    store.handleMessage({ Patch: [{ op: "add", path: "/preferred_languages/-", value: "pl" }] });
    store.handleMessage({ Patch: [{ op: "add", path: "/preferred_languages/0", value: "de" }] });
    expect(store.getState()?.language).toBe("pl");
    expect(store.getState()?.preferred_languages).toEqual(["de", "pl"]);
    // Each message gave a new object; the earlier ones were left as they were.
    expect(seen).toHaveLength(4);
    expect(seen[1]?.language).toBe("pl");
    expect(seen[1]?.preferred_languages).toEqual([]);
    expect(new Set(seen).size).toBe(4);
  });

  it("keeps the previous state after a failed patch and recovers through the whole state", async () => {
    const fetched = deferred<AppStateContext>();
    const fetchFullState = vi.fn(() => fetched.promise);
    const store = new StateStore(fetchFullState);
    store.handleMessage({ FullState: makeState() });
    const before = store.getState();
    vi.spyOn(console, "error").mockImplementation(() => {});
    store.handleMessage(badPatch);
    expect(store.getState()).toBe(before);
    expect(fetchFullState).toHaveBeenCalledTimes(1);
    // A patch meant for a state the page does not hold is not applied to the old one.
    store.handleMessage(setLanguage("pl"));
    expect(store.getState()).toBe(before);
    fetched.resolve(makeState((s) => (s.language = "fr")));
    await fetched.promise;
    expect(store.getState()?.language).toBe("fr");
    store.handleMessage(setLanguage("pl"));
    expect(store.getState()?.language).toBe("pl");
  });

  it("asks again at the next patch when fetching the whole state failed", async () => {
    const first = deferred<AppStateContext>();
    const second = deferred<AppStateContext>();
    const fetchFullState = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const store = new StateStore(fetchFullState);
    vi.spyOn(console, "error").mockImplementation(() => {});
    store.handleMessage({ FullState: makeState() });
    store.handleMessage(badPatch);
    first.reject("back end busy");
    await first.promise.catch(() => {});
    await Promise.resolve();
    store.handleMessage(setLanguage("pl"));
    expect(fetchFullState).toHaveBeenCalledTimes(2);
    expect(store.getState()?.language).toBe("en");
    second.resolve(makeState((s) => (s.language = "pl")));
    await second.promise;
    expect(store.getState()?.language).toBe("pl");
  });

  it("takes a FullState that arrives during recovery and ignores the late answer", async () => {
    const fetched = deferred<AppStateContext>();
    const store = new StateStore(() => fetched.promise);
    vi.spyOn(console, "error").mockImplementation(() => {});
    store.handleMessage({ FullState: makeState() });
    store.handleMessage(badPatch);
    store.handleMessage({ FullState: makeState((s) => (s.language = "de")) });
    store.handleMessage(setLanguage("it"));
    fetched.resolve(makeState((s) => (s.language = "fr")));
    await fetched.promise;
    expect(store.getState()?.language).toBe("it");
  });

  it("logs why a patch failed without the state it holds", () => {
    const store = new StateStore(() => new Promise<AppStateContext>(() => {}));
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    store.handleMessage({ FullState: makeState((s) => (s.account_context.account.token = "secret-token")) });
    store.handleMessage(badPatch);
    expect(errors).toHaveBeenCalledOnce();
    expect(JSON.stringify(errors.mock.calls)).not.toContain("secret-token");
  });

  it("recovers from a refused prototype path without touching Object.prototype", () => {
    const fetchFullState = vi.fn(() => new Promise<AppStateContext>(() => {}));
    const store = new StateStore(fetchFullState);
    vi.spyOn(console, "error").mockImplementation(() => {});
    store.handleMessage({ FullState: makeState() });
    store.handleMessage({ Patch: [{ op: "add", path: "/__proto__/polluted", value: "yes" }] });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(fetchFullState).toHaveBeenCalledTimes(1);
  });
});
