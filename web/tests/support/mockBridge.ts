import type { IpcBridge, IpcChannel } from "@/foundation/ipc";

export interface InvokeCall {
  command: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

// A stand-in for the bridge the back end injects: records every call, answers from
// `answers` (null for any other command) and lets the test send channel messages.
export function installMockBridge(answers: Record<string, Answer> = {}) {
  const calls: InvokeCall[] = [];
  const channels: IpcChannel<unknown>[] = [];
  class Channel<T> implements IpcChannel<T> {
    onmessage: (message: T) => void;
    constructor(onmessage?: (message: T) => void) {
      this.onmessage = onmessage ?? (() => {});
      channels.push(this as IpcChannel<unknown>);
    }
  }
  const bridge: IpcBridge = {
    invoke: async (command, args) => {
      const record = { command, args: (args ?? {}) as Record<string, unknown> };
      calls.push(record);
      const answer = answers[command];
      return answer ? answer(record.args) : null;
    },
    Channel: Channel as IpcBridge["Channel"],
  };
  window.__DRAVIK_INTERNALS__ = bridge;
  return {
    calls,
    channels,
    events: () => calls.filter((call) => call.command === "event").map((call) => call.args.event),
  };
}

export function removeMockBridge(): void {
  delete window.__DRAVIK_INTERNALS__;
}
