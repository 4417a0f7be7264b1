// What each of the back end's commands takes and answers. The generated command
// names check that this table lists exactly the commands the back end registers.

import type { Holds, IpcCommandName, SameKeys } from "@/generated/bridge";
import type { IpcChannel } from "./ipc";
import type { AppStateContext, AppStateMessage } from "./state/types";

type BaseDirectory = "AppConfig" | "AppData" | "AppLocalData" | "AppCache" | "AppLog";

export interface IpcCommands {
  event: { args: { event: { name: string; payload: unknown } }; result: null };
  check_online: { args: undefined; result: boolean };
  get_audio_devices: { args: undefined; result: string[] };
  get_new_app_state: { args: undefined; result: AppStateContext };
  // An audio block arrives as its samples.
  listen_for_audio_data: { args: { channel: IpcChannel<number[]> }; result: null };
  subscribe_to_new_app_state: { args: { channel: IpcChannel<AppStateMessage> }; result: null };
  "plugin:app|version": { args: undefined; result: string };
  "plugin:fs|read_file": { args: { path: string; options?: { baseDir?: BaseDirectory } }; result: number[] };
  "plugin:opener|open_url": { args: { url: string; with?: string | undefined }; result: null };
  "plugin:opener|open_path": { args: { path: string; with?: string | undefined }; result: null };
  "plugin:window|start_dragging": { args: undefined; result: null };
  "plugin:window|internal_toggle_maximize": { args: undefined; result: null };
  "plugin:crash-report|envelope": { args: { envelope: string }; result: null };
  "plugin:crash-report|breadcrumb": { args: { breadcrumb: unknown }; result: null };
}

export type IpcCommandsHold = Holds<SameKeys<IpcCommands, IpcCommandName>>;

// The commands that are called without arguments.
export type IpcCommandWithoutArgs = { [C in IpcCommandName]: IpcCommands[C]["args"] extends undefined ? C : never }[IpcCommandName];
export type IpcResult<C extends IpcCommandName> = IpcCommands[C]["result"];
