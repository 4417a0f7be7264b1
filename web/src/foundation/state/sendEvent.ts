import { invoke } from "../ipc";

// Asks the back end for a change: one Event {"name", "payload"} through the command
// `event`. Resolves with null once the back end has accepted it.
export function sendEvent(name: string, payload: unknown = null): Promise<null> {
  return invoke<null>("event", { event: { name, payload } });
}
