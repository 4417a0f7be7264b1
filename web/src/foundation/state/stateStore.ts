import { applyStatePatch } from "./applyStatePatch";
import type { AppStateContext, AppStateMessage } from "./types";

type Sync = "live" | "recovering" | "stale";

// Holds one page's copy of the application state and keeps it current from the
// subscription's messages. After a patch that does not apply, the held state stays
// as it was and the whole state is fetched again; patches that arrive meanwhile
// belong to a state the page no longer knows, so they are dropped rather than
// applied to the old one.
export class StateStore {
  private state: AppStateContext | null = null;
  private sync: Sync = "live";
  private readonly listeners = new Set<() => void>();

  constructor(private readonly fetchFullState: () => Promise<AppStateContext>) {}

  getState = (): AppStateContext | null => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  handleMessage(message: AppStateMessage): void {
    if ("Patch" in message) {
      this.handlePatch(message.Patch);
    } else if (message.FullState !== null && typeof message.FullState === "object") {
      this.replace(message.FullState);
    } else {
      console.error("Unknown state message:", message);
    }
  }

  private handlePatch(operations: Extract<AppStateMessage, { Patch: unknown }>["Patch"]): void {
    if (this.state === null) return;
    if (this.sync === "recovering") return;
    if (this.sync === "stale") {
      this.recover();
      return;
    }
    try {
      this.set(applyStatePatch(this.state, operations));
    } catch (error) {
      const reason = error instanceof Error ? error.message : String(error);
      console.error(`State patch failed, fetching the whole state again: ${reason}`);
      this.recover();
    }
  }

  private recover(): void {
    this.sync = "recovering";
    this.fetchFullState().then(
      (state) => {
        if (this.sync === "recovering") this.replace(state);
      },
      (error: unknown) => {
        console.error("Failed to fetch the whole state:", error);
        // The next patch shows the back end is there; it asks again then.
        if (this.sync === "recovering") this.sync = "stale";
      },
    );
  }

  private replace(state: AppStateContext): void {
    this.sync = "live";
    this.set(state);
  }

  private set(state: AppStateContext): void {
    this.state = state;
    for (const listener of this.listeners) listener();
  }
}
