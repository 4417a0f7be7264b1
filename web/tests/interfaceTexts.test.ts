import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { BackendModule, ReadCallback } from "i18next";
import { describe, expect, it } from "vitest";
import { createInterfaceTexts, interfaceNamespaces } from "@/foundation/i18n/interfaceTexts";

const localesFolder = join(__dirname, "../public/locales");

function readTexts(language: string, namespace: string): Record<string, string> {
  return JSON.parse(readFileSync(join(localesFolder, language, `${namespace}.json`), "utf-8"));
}

// Reads the shipped text files from disk in place of the HTTP loader and records
// what was asked for; a language without files fails as a missing asset would.
function fileLoader(requests: string[]): BackendModule {
  return {
    type: "backend",
    init: () => {},
    read: (language: string, namespace: string, callback: ReadCallback) => {
      requests.push(`${language}/${namespace}`);
      try {
        callback(null, readTexts(language, namespace));
      } catch {
        callback(`no texts for ${language}/${namespace}`, false);
      }
    },
  };
}

async function textsIn(language: string) {
  const requests: string[] = [];
  const instance = createInterfaceTexts(fileLoader(requests) as never);
  await new Promise<void>((resolve) => (instance.isInitialized ? resolve() : instance.on("initialized", () => resolve())));
  await instance.changeLanguage(language);
  return { instance, requests };
}

// Keys that one language has and the other lacks, as the product ships them.
const onlyIn: Record<string, { en: string[]; pl: string[] }> = {
  recorder: { en: [], pl: [] },
  onboarding: {
    en: ["followTheseStepsToTest", "createPersona", "configureShortcuts", "createPersonaDescription", "configureShortcutsDescription"],
    pl: ["testAIConversation"],
  },
  settings: {
    en: ["Minimize", "MinimizeShortcutDescription"],
    pl: ["CreatePersona", "ConfigureShortcuts", "CreatePersonaDescription", "ConfigureShortcutsDescription"],
  },
};

// Texts the pages write in English as their own keys (no English file holds them),
// which the Polish file words in Polish.
const englishAsKey: Record<string, string[]> = {
  recorder: [
    "Error",
    "Answer",
    "Something failed: open the recorder to see it",
    "An answer is on the clipboard: open the recorder to read it",
    "Checking the connection...",
  ],
  onboarding: ["Speed", "Intelligence", "Interface language", "Setup progress"],
  settings: [
    "Check for updates",
    "Checking for updates...",
    "Dravik is up to date",
    "The browser could not be opened",
    "Open this address by hand:",
    "Tools (Experimental)",
    "Dictionary",
    "Custom Dictionary",
    "Dravik uses your dictionary to better understand your voice.",
    "You can manually add words that Dravik may not recognize easily like names or slang.",
    "Added Words",
    "Add New Terms",
    "Term...",
    "+ Add",
    "Dictionary Terms",
    "terms",
    "Search terms...",
    "No terms added yet, or no terms match your search.",
    "Terms",
    "Actions",
    "Delete",
    "Messages",
    "Speed",
    "Intelligence",
    "Keyboard Customization",
    "Personalize your experience by customizing keyboard shortcuts in settings.",
    "System Tray Access",
    "Open the settings menu from the system bar.",
    "Window Management",
    "Learn to maximize and minimize the recording window by clicking **{{shortcuts.toggle_minimized}}** shortcut for better workspace control.",
    "Open personas menu by clicking **{{shortcuts.personas}}** shortcut and change persona by clicking **{{shortcuts.personas}}** shortcut again.",
    "Voice Control",
    "Master voice control by saying a trigger phrase to change personas. Each persona may have a unique trigger phrase defined in the personas tab.",
    "1,000 Words Milestone",
    "Dictate a total of **1,000** words using the app.",
    "3,000 Words Milestone",
    "Dictate a total of **3,000** words using the app.",
    "Interface language",
  ],
};

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]).sort();

describe("interface texts", () => {
  it.each(interfaceNamespaces)("%s: both languages cover the same keys but the known exceptions", (namespace) => {
    const en = readTexts("en", namespace);
    const pl = readTexts("pl", namespace);
    const exceptions = onlyIn[namespace]!;
    expect(
      Object.keys(en)
        .filter((key) => !(key in pl))
        .sort(),
    ).toEqual([...exceptions.en].sort());
    expect(
      Object.keys(pl)
        .filter((key) => !(key in en))
        .sort(),
    ).toEqual([...exceptions.pl, ...englishAsKey[namespace]!].sort());
    for (const [key, text] of Object.entries(en)) {
      expect(text.trim(), `${namespace}:${key}`).not.toBe("");
      if (key in pl) expect(placeholders(pl[key]!), `${namespace}:${key}`).toEqual(placeholders(text));
    }
    for (const text of Object.values(pl)) expect(text.trim()).not.toBe("");
  });

  // A key too many in a file replaces a text the page shows as its key.
  it.each([
    ["onboarding", 65, 61],
    ["recorder", 20, 20],
    ["settings", 207, 209],
  ] as const)("%s: the files hold exactly the listed number of keys", (namespace, en, pl) => {
    expect(Object.keys(readTexts("en", namespace)).length).toBe(en);
    expect(Object.keys(readTexts("pl", namespace)).length).toBe(pl + englishAsKey[namespace]!.length);
  });

  it("holds the texts as the product words them", () => {
    const onboardingPl = readTexts("pl", "onboarding");
    expect(onboardingPl.maximizeRecordingWindowDescription).toBe(
      "Maksymalizuj okno nagrywania, wciskając {{shortcut}} i zmaksymalizuj swoje doświadczenie.",
    );
    expect(readTexts("en", "settings")["updateDravik?"]).toBe("Update Available!");
    expect(readTexts("en", "recorder").recentConversations).toBe("Recent");
    expect(readTexts("pl", "recorder").recentConversations).toBe(readTexts("pl", "recorder").recentChats);
  });
});

describe("interface language", () => {
  it("shows Polish, with English for keys the Polish file lacks and the key for keys no file has", async () => {
    const { instance } = await textsIn("pl");
    const t = instance.getFixedT(null, "onboarding");
    expect(instance.resolvedLanguage).toBe("pl");
    expect(t("getStarted")).toBe("Zaczynajmy");
    expect(t("followTheseStepsToTest", { persona: "Writer" })).toBe("Follow these steps to test how the Writer persona works");
    expect(t("enterVerificationCode", { email: "a<b>@example.com" })).toBe(
      "Wprowadź kod weryfikacyjny, który otrzymałeś na a<b>@example.com",
    );
    expect(t("Speed")).toBe("Szybkość");
    // The sidebar's "Dictionary" and "Tools (Experimental)" are written in English as keys.
    expect(instance.t("Dictionary")).toBe("Słownik");
    expect(instance.t("Tools (Experimental)")).toBe("Narzędzia (eksperymentalne)");
    expect(instance.t("HomeContent", { name: "Ada" })).toBe("Witaj Ada");
  });

  it.each([
    ["en", ["Edit", "Delete", "PersonaNoDescriptionAvailable", "Messages"]],
    ["pl", ["Edit", "PersonaNoDescriptionAvailable"]],
  ])("%s: the settings texts that no file holds show as their keys", async (language, keys) => {
    const { instance } = await textsIn(language);
    const t = instance.getFixedT(null, "settings");
    for (const key of keys) expect(t(key)).toBe(key);
  });

  it.each(["de", "auto", "zh", "en-US"])("%s shows English without asking for files that do not exist", async (language) => {
    const { instance, requests } = await textsIn(language);
    expect(instance.resolvedLanguage).toBe("en");
    expect(instance.getFixedT(null, "recorder")("noPersona")).toBe("No Persona");
    expect(requests.every((request) => request.startsWith("en/") || request.startsWith("pl/"))).toBe(true);
  });

  it("takes a Polish code with a region as Polish", async () => {
    const { instance, requests } = await textsIn("pl-PL");
    expect(instance.getFixedT(null, "recorder")("noPersona")).toBe("Bez Persony");
    expect(requests.some((request) => request.startsWith("pl-PL"))).toBe(false);
  });
});
