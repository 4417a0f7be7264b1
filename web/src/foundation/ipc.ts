import type { IpcCommandName } from "@/generated/bridge";
import type { IpcCommands, IpcCommandWithoutArgs, IpcResult } from "./ipcCommands";

// The page side of the back end's IPC bridge. The bridge script, injected into every
// window before the page loads, offers `invoke` and `Channel` under this name.

export interface IpcChannel<T> {
  onmessage: (message: T) => void;
}

export interface IpcBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  Channel: new <T>(onmessage?: (message: T) => void) => IpcChannel<T>;
}

declare global {
  interface Window {
    __DRAVIK_INTERNALS__?: IpcBridge;
  }
}

export const missingBridgeMessage = "The application's IPC bridge is missing: the page was not opened by Dravik";

function bridge(): IpcBridge {
  const found = window.__DRAVIK_INTERNALS__;
  if (!found) throw new Error(missingBridgeMessage);
  return found;
}

// Resolves with the command's JSON answer, rejects with its error text.
export function invoke<C extends IpcCommandWithoutArgs>(command: C): Promise<IpcResult<C>>;
export function invoke<C extends IpcCommandName>(command: C, args: IpcCommands[C]["args"]): Promise<IpcResult<C>>;
export function invoke(command: IpcCommandName, args?: unknown): Promise<unknown> {
  try {
    return bridge().invoke(command, args ?? {});
  } catch (error) {
    return Promise.reject(error);
  }
}

// A channel to pass as a command argument; the back end's messages on it reach
// `onMessage` in the order they were sent.
export function createChannel<T>(onMessage: (message: T) => void): IpcChannel<T> {
  return new (bridge().Channel)<T>(onMessage);
}
