import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { createChannel, invoke } from "../ipc";
import { StateStore } from "./stateStore";
import type { AppStateContext, AppStateMessage } from "./types";

interface StateContextValue {
  state: AppStateContext | null;
}

const StateContext = createContext<StateContextValue | undefined>(undefined);

function subscribeToAppState(store: StateStore): void {
  // The handler is in place before the request goes out, so the first message,
  // the FullState, cannot be missed.
  const channel = createChannel<AppStateMessage>((message) => store.handleMessage(message));
  invoke("subscribe_to_new_app_state", { channel }).catch((error: unknown) => {
    console.error("Failed to subscribe to the application state:", error);
  });
}

export function StateProvider({ children }: { children: ReactNode }) {
  const [store] = useState(() => new StateStore(() => invoke<AppStateContext>("get_new_app_state")));
  const subscribed = useRef(false);
  useEffect(() => {
    // Once per page: nothing cancels the subscription, and a second mount of the
    // development build's strict mode must not open another.
    if (subscribed.current) return;
    subscribed.current = true;
    try {
      subscribeToAppState(store);
    } catch (error) {
      console.error("Failed to subscribe to the application state:", error);
    }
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
