const keySymbols: Record<string, string> = {
  ctrl: "ctrl",
  control: "ctrl",
  shift: "⇧",
  alt: "alt",
  option: "alt",
  cmd: "⌘",
  command: "⌘",
  meta: "⌘",
  enter: "↵",
  space: "space",
  backspace: "⌫",
  escape: "esc",
};

export class ShortcutDisplay {
  constructor(private readonly shortcutKeys: string[]) {}

  // "KeyA" gives "A"; the names of the table give their symbols; anything else
  // ("F5", "Digit1", "ControlLeft") stays as it is.
  static keyToIcon(key: string): string {
    if (key.startsWith("Key")) return key.slice(3);
    return keySymbols[key.toLowerCase()] ?? key;
  }

  get keys(): string[] {
    return this.shortcutKeys;
  }

  getKeysIcons(): string {
    return this.shortcutKeys.map((key) => ShortcutDisplay.keyToIcon(key)).join("+");
  }

  keyIcon(key: string): string {
    return ShortcutDisplay.keyToIcon(key);
  }
}

export const keyToIcon = ShortcutDisplay.keyToIcon;

export function createShortcutDisplay(keys: string[]): ShortcutDisplay {
  return new ShortcutDisplay(keys);
}
