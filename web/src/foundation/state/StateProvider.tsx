import { createContext, useContext, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { createChannel, invoke } from "../ipc";
import { StateStore, type Subscription } from "./stateStore";
import type { AppStateContext, AppStateMessage } from "./types";

const StoreContext = createContext<StateStore | undefined>(undefined);

// The handler is in place before the request goes out, so the first message, the
// FullState, cannot be missed.
function openStateSubscription(onMessage: (message: AppStateMessage) => void): Subscription {
  const channel = createChannel<AppStateMessage>(onMessage);
  return {
    request: invoke("subscribe_to_new_app_state", { channel }),
    close: () => {
      channel.onmessage = () => {};
    },
  };
}

// The page's store with its subscription already asked for: a page asks at start, so that the
// state is in by the time its texts are and its first full render has it.
export function startStateStore(): StateStore {
  const store = new StateStore(openStateSubscription);
  store.start();
  return store;
}

// Given no started store, it makes one and subscribes once mounted.
export function StateProvider({ store: started, children }: { store?: StateStore; children: ReactNode }) {
  const [store] = useState(() => started ?? new StateStore(openStateSubscription));
  const subscribed = useRef(started !== undefined);
  useEffect(() => {
    // Once per page: nothing cancels the subscription, and a second mount of the
    // development build's strict mode must not open another.
    if (subscribed.current) return;
    subscribed.current = true;
    store.start();
  }, [store]);
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

function useStore(hook: string): StateStore {
  const store = useContext(StoreContext);
  if (store === undefined) throw new Error(`${hook} must be used within a StateProvider`);
  return store;
}

// The part of the state that `select` picks, null before the first state arrives.
// A component renders again only when that part changes: a patch keeps every
// object it does not touch, so a selector that returns a part of the state, or a
// plain value, sees the same result until its own part changes. A selector must not
// build a new object or array on each call.
export function useAppSelector<T>(select: (state: AppStateContext | null) => T): T {
  const store = useStore("useAppSelector");
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}

// The whole state: renders again on every change of it.
export function useStateContext(): { state: AppStateContext | null } {
  const store = useStore("useStateContext");
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return { state };
}
