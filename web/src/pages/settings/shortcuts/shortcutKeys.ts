// Key names as the back end registers them: the modifiers by their key value
// (Meta named "Super"), every other key by its physical code ("KeyA", "Space").
export const modifierKeys = new Set(["Control", "Alt", "Shift", "Meta"]);
const modifierNames = new Set(["Control", "Alt", "Shift", "Super"]);

export function shortcutKeyName(event: Pick<KeyboardEvent, "key" | "code">): string {
  if (modifierKeys.has(event.key)) return event.key === "Meta" ? "Super" : event.key;
  return event.code;
}

export const isModifier = (name: string) => modifierNames.has(name);

// Modifiers first, each group in the order it was pressed.
export function orderModifiersFirst(names: string[]): string[] {
  const modifier = (name: string) => ["Control", "Alt", "Shift", "Super"].some((part) => name.includes(part));
  return [...names.filter(modifier), ...names.filter((name) => !modifier(name))];
}

export type ShortcutCheck =
  | { ok: true; keys: string[] }
  | {
      ok: false;
      error: "shortcutPleaseRecordAShortcut" | "shortcutCannotUseOnlyModifierKeys" | "shortcutMustIncludeModifierAndCharacter";
    };

// The checks a recorded combination passes before it is handed on, in this order.
export function checkShortcut(names: string[], requireModifierAndCharacter: boolean): ShortcutCheck {
  if (names.length === 0) return { ok: false, error: "shortcutPleaseRecordAShortcut" };
  if (names.every(isModifier)) return { ok: false, error: "shortcutCannotUseOnlyModifierKeys" };
  if (requireModifierAndCharacter && !(names.some(isModifier) && names.some((name) => !isModifier(name)))) {
    return { ok: false, error: "shortcutMustIncludeModifierAndCharacter" };
  }
  return { ok: true, keys: orderModifiersFirst(names) };
}
