import { describe, expect, it } from "vitest";
import { languageList } from "@/foundation/lib/languageList";
import { createShortcutDisplay, keyToIcon, ShortcutDisplay } from "@/foundation/lib/shortcutDisplay";
import { isExternalServer, isLocalServer, isProgressGoal, isTextContent } from "@/foundation/lib/typeGuards";
import { languageCodes } from "@/foundation/state/types";

describe("keyToIcon", () => {
  it.each([
    ["KeyA", "A"],
    ["Meta", "⌘"],
    ["meta", "⌘"],
    ["Command", "⌘"],
    ["Control", "ctrl"],
    ["ctrl", "ctrl"],
    ["Shift", "⇧"],
    ["Alt", "alt"],
    ["Option", "alt"],
    ["Enter", "↵"],
    ["Space", "space"],
    ["Backspace", "⌫"],
    ["Escape", "esc"],
    ["F5", "F5"],
    ["Digit1", "Digit1"],
    ["ControlLeft", "ControlLeft"],
  ])("%s gives %s", (key, icon) => {
    expect(keyToIcon(key)).toBe(icon);
    expect(ShortcutDisplay.keyToIcon(key)).toBe(icon);
  });

  it("joins a list's icons with +", () => {
    const display = createShortcutDisplay(["Control", "Shift", "KeyK"]);
    expect(display.getKeysIcons()).toBe("ctrl+⇧+K");
    expect(display.keys).toEqual(["Control", "Shift", "KeyK"]);
    expect(display.keyIcon("Space")).toBe("space");
    expect(createShortcutDisplay([]).getKeysIcons()).toBe("");
  });
});

describe("languageList", () => {
  it("lists the transcription languages in the order of their codes, with flags", () => {
    expect(languageList.map((entry) => entry.code)).toEqual([...languageCodes]);
    const byCode = Object.fromEntries(languageList.map((entry) => [entry.code, entry]));
    expect(byCode.auto).toEqual({ name: "Auto", code: "auto", flag: "🌐" });
    expect(byCode.pl?.flag).toBe("🇵🇱");
    expect(byCode.en?.flag).toBe("🇬🇧");
    expect(byCode.pa).toEqual({ name: "Punjabi (Eastern)", code: "pa", flag: "🇮🇳" });
    expect(byCode.uk?.flag).toBe("🇺🇦");
  });
});

describe("type guards", () => {
  it("tell the shapes apart and take null or nothing as false", () => {
    expect(isLocalServer({ Local: { command: "npx x", env_vars: {} } })).toBe(true);
    expect(isLocalServer({ External: { url: "http://127.0.0.1:8080/events" } })).toBe(false);
    expect(isExternalServer({ External: { url: "http://127.0.0.1:8080/events" } })).toBe(true);
    expect(isProgressGoal({ type: "ProgressGoal", target: 3 })).toBe(true);
    expect(isProgressGoal({ type: "Occurred" })).toBe(false);
    expect(isTextContent({ type: "text", text: "" })).toBe(true);
    expect(isTextContent({ type: "image_url", image_url: { url: "data:," } })).toBe(false);
    for (const guard of [isLocalServer, isExternalServer, isProgressGoal, isTextContent]) {
      expect(guard(null)).toBe(false);
      expect(guard(undefined)).toBe(false);
    }
  });
});
