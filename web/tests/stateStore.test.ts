import { describe, expect, it, vi } from "vitest";
import { StateStore, resubscribePauseMs } from "@/foundation/state/stateStore";
import type { AppStateContext, AppStateMessage } from "@/foundation/state/types";
import { makeState } from "./support/state";

// A store with the subscriptions it opened: each one's messages go in through
// `send`, and its request resolves or rejects when the test says.
// A closed subscription's messages no longer reach the store.
function storeWithSubscriptions() {
  const opened: {
    send: (message: AppStateMessage) => void;
    resolve: () => void;
    reject: (error: unknown) => void;
    closed: boolean;
  }[] = [];
  const open = vi.fn((onMessage: (message: AppStateMessage) => void) => {
    let entry!: (typeof opened)[number];
    const request = new Promise<unknown>((resolve, reject) => {
      entry = {
        send: (message) => {
          if (!entry.closed) onMessage(message);
        },
        resolve: () => resolve(null),
        reject,
        closed: false,
      };
    });
    opened.push(entry);
    return { request, close: () => (entry.closed = true) };
  });
  const store = new StateStore(open);
  store.start();
  const first = opened[0]!;
  return { store, open, opened, handleMessage: (message: AppStateMessage) => first.send(message) };
}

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

  it("asks again after a pause when the new subscription failed", async () => {
    vi.useFakeTimers();
    try {
      const { store, open, opened, handleMessage } = storeWithSubscriptions();
      vi.spyOn(console, "error").mockImplementation(() => {});
      handleMessage({ FullState: makeState() });
      handleMessage(badPatch);
      opened[1]!.reject("back end busy");
      await vi.advanceTimersByTimeAsync(resubscribePauseMs - 1);
      expect(open).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(open).toHaveBeenCalledTimes(3);
      expect(store.getState()?.language).toBe("en");
      opened[2]!.send({ FullState: makeState((s) => (s.language = "pl")) });
      expect(store.getState()?.language).toBe("pl");
    } finally {
      vi.useRealTimers();
    }
  });

  it("holds one subscription at a time however many patches fail", async () => {
    const languages = ["de", "fr", "pl", "es", "it"] as const;
    vi.useFakeTimers();
    const { store, opened, handleMessage } = storeWithSubscriptions();
    vi.spyOn(console, "error").mockImplementation(() => {});
    handleMessage({ FullState: makeState() });
    for (let round = 0; round < 5; round += 1) {
      const latest = opened[opened.length - 1]!;
      latest.send(badPatch);
      const next = opened[opened.length - 1]!;
      // The one before is closed as soon as the next is asked for.
      expect(opened.filter((subscription) => !subscription.closed)).toEqual([next]);
      if (round % 2 === 1) {
        next.reject("back end busy");
        await vi.advanceTimersByTimeAsync(resubscribePauseMs);
      }
      opened[opened.length - 1]!.send({ FullState: makeState((s) => (s.language = languages[round]!)) });
      expect(opened.filter((subscription) => !subscription.closed)).toHaveLength(1);
    }
    expect(opened).toHaveLength(8);
    expect(store.getState()?.language).toBe("it");
    vi.useRealTimers();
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
