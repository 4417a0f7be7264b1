import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@/foundation/ipc";
import { showErrorToast } from "@/foundation/ui/Toast";

// Opens an address or a file with the system's default application (or the one
// named), through the shell's opener.
export function openUrl(url: string, withApp?: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url, with: withApp });
}

export function openPath(path: string, withApp?: string): Promise<null> {
  return invoke("plugin:opener|open_path", { path, with: withApp });
}

// Opens a link the person chose: when the system cannot open it, the person is told
// so, with the address to open by hand, instead of the click doing nothing. The
// toast stays until closed, so the address can be read and copied.
export function useOpenOutside(): (address: string, opener?: (address: string) => Promise<null>) => void {
  const { t } = useTranslation();
  return useCallback(
    (address, opener = openUrl) => {
      opener(address).catch(() => {
        showErrorToast({
          title: t("The browser could not be opened"),
          description: `${t("Open this address by hand:")} ${address}`,
          duration: Infinity,
        });
      });
    },
    [t],
  );
}
