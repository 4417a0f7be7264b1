import { invoke } from "@/foundation/ipc";
import { interfaceTexts } from "@/foundation/i18n/instance";
import { showErrorToast } from "@/foundation/ui/Toast";

// Opens an address or a file with the system's default application (or the one
// named), through the shell's opener.
export function openUrl(url: string, withApp?: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url, with: withApp });
}

export function openPath(path: string, withApp?: string): Promise<null> {
  return invoke("plugin:opener|open_path", { path, with: withApp });
}

// A link the person chose: when the system cannot open it, the person is told so,
// with the address to open by hand, instead of the click doing nothing. The toast
// stays until closed, so the address can be read and copied.
export function openOutside(address: string, opener: (address: string) => Promise<null> = openUrl): void {
  opener(address).catch(() => {
    showErrorToast({
      title: interfaceTexts.t("The browser could not be opened"),
      description: `${interfaceTexts.t("Open this address by hand:")} ${address}`,
      duration: Infinity,
    });
  });
}
