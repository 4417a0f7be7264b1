import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { createChannel, invoke } from "../ipc";
import { StateStore } from "./stateStore";
import type { AppStateContext, AppStateMessage } from "./types";

interface StateContextValue {
  state: AppStateContext | null;
}

const StateContext = createContext<StateContextValue | undefined>(undefined);

// The handler is in place before the request goes out, so the first message, the
// FullState, cannot be missed.
function openStateSubscription(onMessage: (message: AppStateMessage) => void): Promise<unknown> {
  const channel = createChannel<AppStateMessage>(onMessage);
  return invoke("subscribe_to_new_app_state", { channel });
}

export function StateProvider({ children }: { children: ReactNode }) {
  const [store] = useState(() => new StateStore(openStateSubscription));
  const subscribed = useRef(false);
  useEffect(() => {
    // Once per page: nothing cancels the subscription, and a second mount of the
    // development build's strict mode must not open another.
    if (subscribed.current) return;
    subscribed.current = true;
    store.start();
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const value = useMemo(() => ({ state }), [state]);
  return <StateContext.Provider value={value}>{children}</StateContext.Provider>;
}

export function useStateContext(): StateContextValue {
  const value = useContext(StateContext);
  if (value === undefined) throw new Error("useStateContext must be used within a StateProvider");
  return value;
}
