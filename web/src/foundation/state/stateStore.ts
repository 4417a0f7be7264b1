import { applyStatePatch } from "./applyStatePatch";
import type { AppStateContext, AppStateMessage } from "./types";

// One subscription: the back end sends the whole state on it, then every later change in
// order. `request` resolves or rejects with the subscription request; `close` stops its
// messages reaching the page.
export interface Subscription {
  request: Promise<unknown>;
  close: () => void;
}
export const resubscribePauseMs = 1000;
export type OpenSubscription = (onMessage: (message: AppStateMessage) => void) => Subscription;

// Holds one page's copy of the application state and keeps it current from the
// subscriptions' messages. A patch that does not apply leaves the held state as it
// was and opens a new subscription: its whole state comes first on its own channel
// and every later change after it, so no change can fall between the two. Until
// that whole state arrives the page keeps what it has. The page holds one
// subscription at a time: opening the next closes the one before (the back end
// ends a page's earlier subscription when the page subscribes again).
export class StateStore {
  private state: AppStateContext | null = null;
  // The subscription whose messages the held state follows, and the newest asked for.
  private followed = -1;
  private newest = -1;
  // The followed subscription missed a patch: only a whole state mends it.
  private broken = false;
  // A newer subscription is on its way.
  private asking = false;
  private current: Subscription | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly openSubscription: OpenSubscription) {}

  getState = (): AppStateContext | null => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Opens the page's first subscription.
  start(): void {
    this.open();
  }

  private open(): void {
    const id = (this.newest += 1);
    this.asking = true;
    const failed = (error: unknown) => {
      console.error("Failed to subscribe to the application state:", error);
      // The earlier subscription is closed: no message will come to ask again on, so ask after a pause.
      if (id === this.newest) setTimeout(() => id === this.newest && this.open(), resubscribePauseMs);
    };
    this.current?.close();
    this.current = null;
    try {
      this.current = this.openSubscription((message) => this.handleMessage(id, message));
      this.current.request.catch(failed);
    } catch (error) {
      failed(error);
    }
  }

  private handleMessage(id: number, message: AppStateMessage): void {
    if (id < this.followed) return;
    if ("Patch" in message) {
      if (id === this.followed) this.handlePatch(message.Patch);
    } else if (message.FullState !== null && typeof message.FullState === "object") {
      this.followed = id;
      if (id === this.newest) this.asking = false;
      this.broken = false;
      this.set(message.FullState);
    } else {
      console.error("Unknown state message:", message);
    }
  }

  private handlePatch(operations: Extract<AppStateMessage, { Patch: unknown }>["Patch"]): void {
    if (this.state === null) return;
    if (this.broken) {
      if (!this.asking) this.open();
      return;
    }
    try {
      this.set(applyStatePatch(this.state, operations));
    } catch (error) {
      const reason = error instanceof Error ? error.message : String(error);
      console.error(`State patch failed, fetching the whole state again: ${reason}`);
      this.broken = true;
      if (!this.asking) this.open();
    }
  }

  private set(state: AppStateContext): void {
    this.state = state;
    for (const listener of this.listeners) listener();
  }
}
