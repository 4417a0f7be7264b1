import defaultState from "@/generated/default-state.json";
import type { AppStateContext } from "@/foundation/state/types";

// A fresh copy of the back end's initial state, with changes applied on top.
export function makeState(change: (state: AppStateContext) => void = () => {}): AppStateContext {
  const state = structuredClone(defaultState) as unknown as AppStateContext;
  change(state);
  return state;
}
