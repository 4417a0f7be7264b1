import { createShortcutDisplay } from "@/foundation/lib/shortcutDisplay";

// "Record: ctrl+space"
export const withShortcut = (text: string, keys: string[] | undefined) => `${text}: ${createShortcutDisplay(keys ?? []).getKeysIcons()}`;
