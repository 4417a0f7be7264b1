// What each of the back end's commands takes and answers, as the back end's command list
// declares them (src/generated/bridge.ts).

import type { IpcCommandName, IpcCommands } from "@/generated/bridge";

export type { IpcCommands } from "@/generated/bridge";

// The commands that are called without arguments.
export type IpcCommandWithoutArgs = { [C in IpcCommandName]: IpcCommands[C]["args"] extends undefined ? C : never }[IpcCommandName];
export type IpcResult<C extends IpcCommandName> = IpcCommands[C]["result"];
