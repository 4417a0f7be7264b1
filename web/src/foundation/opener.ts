import { invoke } from "@/foundation/ipc";

// Opens an address or a file with the system's default application (or the one
// named), through the shell's opener.
export function openUrl(url: string, withApp?: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url, with: withApp });
}

export function openPath(path: string, withApp?: string): Promise<null> {
  return invoke("plugin:opener|open_path", { path, with: withApp });
}
