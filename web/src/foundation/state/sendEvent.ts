import type { Event, EventName, EventPayloads } from "@/generated/bridge";
import { invoke } from "../ipc";

// The events that carry no payload.
export type UnitEventName = { [N in EventName]: EventPayloads[N] extends null ? N : never }[EventName];

// Asks the back end for a change: one Event {"name", "payload"} through the command
// `event`. Resolves with null once the back end has accepted it.
export function sendEvent<N extends UnitEventName>(name: N): Promise<null>;
export function sendEvent<N extends EventName>(name: N, payload: EventPayloads[N]): Promise<null>;
export function sendEvent(name: EventName, payload: unknown = null): Promise<null> {
  // The overloads above tie the payload to the name.
  return invoke("event", { event: { name, payload } as Event });
}

// An action that sends one event, made once.
export const event = (name: UnitEventName) => () => sendEvent(name);
export const eventWith =
  <N extends EventName>(name: N) =>
  (payload: EventPayloads[N]) =>
    sendEvent(name, payload);
