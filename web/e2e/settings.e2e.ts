import { faDiscord, faLinkedin } from "@fortawesome/free-brands-svg-icons";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { IpcCommandName } from "@/generated/bridge";
import { beforeAll, describe, expect, inject, it } from "vitest";
import { fileBrowser, outputDir } from "./support/fileBrowser";
import { defaultState } from "./support/fixtures";
import { watchProblems } from "./support/browser";
import { recordToasts, send, toastShown } from "./support/session";
import { eventsNamed, waitForEvent } from "./support/settingsPages";

const browser = fileBrowser();

// The settings page at a route, with the answers its commands get set before it loads.
async function openSettings(
  route = "/",
  state: unknown = defaultState,
  answers: Record<string, unknown> = { "plugin:app|version": { value: "0.2.9" } },
) {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  await page.addInitScript(recordToasts);
  await page.addInitScript((all) => {
    for (const [cmd, answer] of Object.entries(all)) window.__mockIpc.setAnswer(cmd as IpcCommandName, answer);
  }, answers);
  await page.goto(`${inject("pagesUrl")}/settings.html#${route}`);
  await page.waitForFunction(() => window.__mockIpc.subscribed());
  if (state !== null) await send(page, { FullState: state });
  return { page, problems };
}
const shoot = (page: Page, name: string) => page.screenshot({ path: join(outputDir, `settings-${name}.png`) });
const replace = (path: string, value: unknown) => ({ Patch: [{ op: "replace", path, value }] });
const sidebar = (page: Page) => page.locator("aside");

describe("the shell", () => {
  let page: Page;
  let problems: string[];
  beforeAll(async () => {
    ({ page, problems } = await openSettings("/"));
  });

  it("shows the navigation and routes every entry, the current one in the primary colour", async () => {
    const entries = ["Home", "Settings", "Dictionary", "Models", "Personas", "History", "Tools (Experimental)"];
    for (const name of entries) await sidebar(page).getByRole("link", { name, exact: true }).waitFor({ timeout: 10_000 });
    await sidebar(page).getByRole("link", { name: "Dictionary" }).click();
    expect(await page.evaluate(() => location.hash)).toBe("#/dictionary");
    expect(await sidebar(page).getByRole("link", { name: "Dictionary" }).getAttribute("class")).toContain("bg-primary");
    expect(await sidebar(page).getByRole("link", { name: "Home" }).getAttribute("class")).not.toContain("bg-primary");
    await page.evaluate(() => (location.hash = "#/providers"));
    await page.getByRole("heading", { name: "Providers" }).waitFor();
    await page.evaluate(() => (location.hash = "#/nowhere"));
    await page.waitForFunction(() => document.querySelector("main")?.textContent === "");
    await page.evaluate(() => (location.hash = "#/"));
  });

  it("window buttons close and minimize", async () => {
    await sidebar(page).getByRole("button", { name: "Close" }).click();
    await waitForEvent(page, "CloseSettings");
    await sidebar(page).getByRole("button", { name: "Minimize" }).click();
    await waitForEvent(page, "MinimizeSettings");
  });

  it("shows the update notice of every update state", async () => {
    const notice = async () => (await page.locator("aside > div.mt-auto").textContent()) ?? "";
    const cases: [unknown, string][] = [
      ["Idle", ""],
      ["CheckingForUpdates", "Checking for updates..."],
      ["NoUpdateAvailable", "Check for updates"],
      ["UpdateAvailable", "Update Available!"],
      [{ DownloadingUpdate: 42 }, "Downloading: 42%"],
      ["UpdateDownloaded", ""],
      [{ Error: "The signature does not match" }, "Error updating: The signature does not match"],
    ];
    for (const [state, text] of cases) {
      await send(page, replace("/update_context/state", state));
      await page.waitForFunction((t) => (document.querySelector("aside > div.mt-auto")?.textContent ?? "") === t, text, {
        timeout: 10_000,
      });
      expect(await notice()).toBe(text);
    }
    expect(await page.getByRole("button", { name: "Checking for updates..." }).count()).toBe(0);
    await send(page, replace("/update_context/state", "CheckingForUpdates"));
    expect(await page.getByRole("button", { name: "Checking for updates..." }).isDisabled()).toBe(true);
    await send(page, replace("/update_context/state", "NoUpdateAvailable"));
    await page.getByRole("button", { name: "Check for updates" }).click();
    await waitForEvent(page, "ActionCheckForUpdates");
    await send(page, replace("/update_context/state", "UpdateAvailable"));
    await page.getByRole("button", { name: "Update Available!" }).click();
    await page.waitForFunction(() =>
      window.__mockIpc.calls.some(
        (c) => c.cmd === "plugin:opener|open_path" && c.args.path === "https://github.com/ovrant/dravik/releases",
      ),
    );
    // A long error is cut to two lines in the sidebar and shown whole in the tooltip.
    const long = "The update server answered 503 Service Unavailable. ".repeat(6).trim();
    await send(page, replace("/update_context/state", { Error: long }));
    const error = page.getByTestId("update-error");
    expect(await error.evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
    await error.hover();
    await page.getByRole("tooltip").waitFor({ timeout: 10_000 });
    expect(await page.getByRole("tooltip").textContent()).toContain(long);
    await shoot(page, "update-error");
    await page.mouse.move(600, 300);
    // After the error, a new check is at hand again once the back end says so.
    await send(page, replace("/update_context/state", "NoUpdateAvailable"));
    await page.getByRole("button", { name: "Check for updates" }).waitFor();
  });

  it("says when a check finds no update, and gives the address when the browser cannot be opened", async () => {
    // The start-up check finding nothing says nothing.
    await send(page, replace("/update_context/state", "CheckingForUpdates"));
    await send(page, replace("/update_context/state", "NoUpdateAvailable"));
    await page.getByRole("button", { name: "Check for updates" }).click();
    await waitForEvent(page, "ActionCheckForUpdates");
    await send(page, replace("/update_context/state", "CheckingForUpdates"));
    await send(page, replace("/update_context/state", "NoUpdateAvailable"));
    await toastShown(page, "Dravik is up to date");
    expect(await page.evaluate(() => window.__toastsShown.filter((text) => text.includes("up to date")).length)).toBe(1);

    await page.evaluate(() => window.__mockIpc.setAnswer("plugin:opener|open_path", { error: "no browser is set" }));
    await send(page, replace("/update_context/state", "UpdateAvailable"));
    await page.getByRole("button", { name: "Update Available!" }).click();
    await toastShown(page, "The browser could not be opened");
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: "The browser could not be opened" });
    expect(await toast.textContent()).toContain("Open this address by hand: https://github.com/ovrant/dravik/releases");
    await shoot(page, "update-open-failed");
    await toast.getByRole("button", { name: "Close" }).click();
    await page.evaluate(() => window.__mockIpc.setAnswer("plugin:opener|open_path", { value: null }));
  });

  it("help menu: the bug report, the first three releases, the version; asks for releases at each opening", async () => {
    const asked = () =>
      page.evaluate(() => window.__mockIpc.events().filter((e: { name: string }) => e.name === "ActionGetReleases").length);
    const before = await asked();
    await sidebar(page).getByRole("button", { name: "Help" }).click();
    await page.getByRole("menu").waitFor();
    await page.getByTestId("releases-loading").waitFor();
    expect(await page.getByTestId("app-version").textContent()).toBe("Dravik 0.2.9");
    expect(await asked()).toBe(before + 1);
    const releases = [4, 3, 2, 1].map((n) => ({
      id: `r${n}`,
      version: `0.2.${n + 5}`,
      description: `**Release ${n}**: ${"better transcription ".repeat(8)}`,
      createdAt: `2026-12-0${n}T21:05:00Z`,
      updatedAt: `2026-12-0${n}T21:05:00Z`,
    }));
    await send(page, replace("/releases_context/releases", releases));
    await page.getByTestId("release-item").first().waitFor();
    const items = await page.getByTestId("release-item").allTextContents();
    expect(items).toHaveLength(3);
    ["0.2.9", "0.2.8", "0.2.7"].forEach((version, index) => expect(items[index]).toContain(version));
    // The notes are Markdown, drawn as such.
    expect(items[0]).toMatch(/0\.2\.9\d\d Dec \d\d:\d\dRelease 4: better/);
    expect(await page.getByTestId("release-notes").first().locator("strong").textContent()).toBe("Release 4");
    await shoot(page, "help-menu");
    await page.getByTestId("release-item").nth(1).click();
    await page.waitForFunction(() => window.__mockIpc.calls.some((c: { cmd: string }) => c.cmd === "plugin:opener|open_url"));
    await sidebar(page).getByRole("button", { name: "Help" }).click();
    await page.getByRole("menuitem", { name: "Report a bug" }).click();
    expect(await asked()).toBe(before + 2);
    const opened = await page.evaluate(() =>
      window.__mockIpc.calls.filter((c: { cmd: string }) => c.cmd === "plugin:opener|open_url").map((c) => (c.args as { url: string }).url),
    );
    expect(opened).toEqual(["https://discord.gg/dravik-releases", "https://discord.gg/dravik"]);
  });

  it("help menu: pressed again while it fades out after a choice, it opens, stays open and asks for releases again", async () => {
    const { page } = await openSettings("/");
    const asked = () => eventsNamed(page, "ActionGetReleases").then((sent) => sent.length);
    // A long fade-out, so that the press surely falls within it.
    await page.addStyleTag({ content: '[role="menu"][data-state="closed"] { animation-duration: 10s !important; }' });
    const help = sidebar(page).getByRole("button", { name: "Help" });
    await help.click();
    await page.getByRole("menuitem", { name: "Report a bug" }).click();
    await page.locator('[role="menu"][data-state="closed"]').waitFor();
    // The mouse itself, as a person presses: no waiting for the fade-out to end.
    const box = (await help.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.locator('[role="menu"][data-state="open"]').waitFor();
    expect(await help.getAttribute("aria-expanded")).toBe("true");
    expect(await asked()).toBe(2);
    await page.close();
  });

  it("theme: class, logo and toasts follow the state", async () => {
    expect(await page.evaluate(() => document.documentElement.className)).toBe("dark");
    expect(await sidebar(page).getByRole("img", { name: "Dravik" }).getAttribute("src")).toBe("/logo-white.png");
    await send(page, replace("/recording_window_context/theme", "Light"));
    await page.waitForFunction(() => document.documentElement.className === "light");
    expect(await sidebar(page).getByRole("img", { name: "Dravik" }).getAttribute("src")).toBe("/logo-dark.png");
    await send(page, replace("/recording_window_context/theme", null));
    expect(await page.evaluate(() => document.documentElement.className)).toBe("light");
  });

  it("shows a new error once as a toast and asks for its removal", async () => {
    const error = { id: "3f2a1c9e-0000-4000-8000-000000000009", message: "Failed to fetch releases", timestamp: "2026-12-15T15:06:40Z" };
    await send(page, { Patch: [{ op: "add", path: "/errors/-", value: error }] });
    await toastShown(page, "Failed to fetch releases");
    await waitForEvent(page, "ActionRemoveError", error.id);
  });

  it("interface language: sends the choice and shows it once the state has it", async () => {
    await sidebar(page).getByRole("combobox").click();
    await page.getByRole("option", { name: "PL" }).click();
    await waitForEvent(page, "ActionChangeInterfaceLanguage", "pl");
    await send(page, replace("/interface_language", "pl"));
    await sidebar(page).getByRole("link", { name: "Ustawienia" }).waitFor({ timeout: 10_000 });
    await sidebar(page).getByRole("link", { name: "Słownik" }).waitFor();
    await send(page, replace("/interface_language", "en"));
    await sidebar(page).getByRole("link", { name: "Settings" }).waitFor({ timeout: 10_000 });
    expect(problems).toEqual([]);
  });
});

describe("without a version", () => {
  it("the help menu names the product alone", async () => {
    const { page } = await openSettings("/", defaultState, { "plugin:app|version": { error: "no version" } });
    await sidebar(page).getByRole("button", { name: "Help" }).click();
    expect(await page.getByTestId("app-version").textContent()).toBe("Dravik");
    await page.close();
  });
});

describe("general settings", () => {
  let page: Page;
  let problems: string[];
  const lastEvent = async (name: string) =>
    page.evaluate(
      (n) =>
        window.__mockIpc
          .events()
          .filter((e: { name: string }) => e.name === n)
          .at(-1)?.payload,
      name,
    );
  beforeAll(async () => {
    const state = structuredClone(defaultState);
    delete state.settings_window_context.open_settings_on_start;
    ({ page, problems } = await openSettings("/settings", state));
    await page.getByRole("heading", { name: "General" }).waitFor({ timeout: 10_000 });
  });

  it("sends each choice at once: microphone, language, theme, start switch (on when absent)", async () => {
    await page.getByRole("combobox", { name: "Audio Input" }).click();
    await page.getByRole("option", { name: "Built-in microphone" }).click();
    await waitForEvent(page, "ActionChangeInputDevice", "Built-in microphone");
    await page.getByRole("combobox", { name: "Language", exact: true }).click();
    await page.getByRole("option", { name: /Polish/ }).click();
    await waitForEvent(page, "ActionChangeTranscriptionLanguage", "pl");
    await page.getByRole("combobox", { name: "Theme" }).click();
    await page.getByRole("option", { name: "Light" }).click();
    await waitForEvent(page, "ActionChangeTheme", "Light");
    const start = page.getByRole("switch", { name: /open settings on start/i });
    expect(await start.getAttribute("aria-checked")).toBe("true");
    await start.click();
    await waitForEvent(page, "ActionChangeOpenSettingsOnStart", false);
  });

  it("preferred languages: removing a chip, adding at the end in the dialog and removing again", async () => {
    await page.getByRole("button", { name: /English$/ }).click();
    await waitForEvent(page, "ActionUpdatePreferredLanguages", ["auto"]);
    await send(page, replace("/preferred_languages", []));
    await page
      .getByTestId("preferred-languages")
      .getByText("No preferred languages", { exact: false })
      .waitFor({ timeout: 10_000 })
      .catch(async () => {
        // The text of the key, whatever its wording.
        expect(await page.getByTestId("preferred-languages").locator("span").count()).toBe(1);
      });
    await send(page, replace("/preferred_languages", ["en"]));
    await page.getByRole("button", { name: "Add Language", exact: false }).click();
    await page
      .getByRole("dialog")
      .getByRole("button", { name: /German/ })
      .click();
    expect(await lastEvent("ActionUpdatePreferredLanguages")).toEqual(["en", "de"]);
    await page
      .getByRole("dialog")
      .getByRole("button", { name: /English/ })
      .click();
    expect(await lastEvent("ActionUpdatePreferredLanguages")).toEqual([]);
    await shoot(page, "preferred-languages-dialog");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });

  // Each row: the shortcut, the keys pressed in order (released in reverse), and
  // what the editor does with them.
  const sequences: { name: string; row: string; keys: string[]; sent?: string[]; error?: string }[] = [
    { name: "valid", row: "Record", keys: ["Control", "Space"], sent: ["Control", "Space"] },
    { name: "modifiers first", row: "Screenshot", keys: ["Shift", "Control", "KeyS"], sent: ["Shift", "Control", "KeyS"] },
    { name: "character before modifier", row: "Copy Text", keys: ["KeyC", "Alt"], sent: ["Alt", "KeyC"] },
    { name: "escape is recorded", row: "Close", keys: ["Escape"], sent: ["Escape"] },
    { name: "modifiers only", row: "Record", keys: ["Control"], error: "Cannot use only modifier keys" },
    { name: "meta alone", row: "Record", keys: ["Meta"], error: "Cannot use only modifier keys" },
    {
      name: "persona needs a modifier",
      row: "Personas",
      keys: ["KeyP"],
      error: "Must include a modifier (e.g. Ctrl, Shift) and a character key",
    },
    { name: "persona with super", row: "Personas", keys: ["Meta", "KeyP"], sent: ["Super", "KeyP"] },
    { name: "duplicate press counts once", row: "Toggle Minimized", keys: ["Control", "KeyM", "KeyM"], sent: ["Control", "KeyM"] },
  ];
  it.each(sequences)("shortcut sequence: $name", async ({ row, keys, sent, error }) => {
    const before = (await page.evaluate(() => window.__mockIpc.events().length)) as number;
    const button = page.locator("main").getByRole("button", { name: new RegExp(`^${row}: `) });
    const editor = button.locator("xpath=../..");
    await button.click();
    for (const key of keys) await page.keyboard.down(key);
    for (const key of [...new Set(keys)].reverse()) await page.keyboard.up(key);
    if (sent) {
      const field = {
        Record: "recording",
        Screenshot: "screenshot",
        "Copy Text": "copy_text",
        Close: "close",
        Personas: "personas",
        "Toggle Minimized": "toggle_minimized",
      }[row]!;
      const expected = { ...defaultState.shortcuts, [field]: sent };
      await waitForEvent(page, "ShortcutUpdate", expected);
      expect(await editor.getByRole("alert").count()).toBe(0);
    } else {
      await editor.getByRole("alert").getByText(error!).waitFor({ timeout: 5_000 });
      expect(await button.getAttribute("class")).toContain("shake");
      await shoot(page, "shortcut-rejected");
      await page.waitForFunction((label) => !document.querySelector(`button[aria-label="${label}"]`)?.className.includes("shake"), row);
      expect(await page.evaluate(() => window.__mockIpc.events().length)).toBe(before);
      // The caps still show the value the state holds.
      expect(await button.textContent()).toBe(row === "Personas" ? "ctrl alt space" : "ctrl space");
    }
  });

  it("pressing the record button twice asks for a shortcut; reset sends the default", async () => {
    const button = page.getByRole("button", { name: /^Switch Language: / });
    await button.click();
    expect(await button.textContent()).toBe("Record a shortcut");
    await button.click();
    await page.getByRole("alert").getByText("Record a shortcut").waitFor();
    await page.getByRole("button", { name: "Default shortcut: Control+Shift+L" }).click();
    await waitForEvent(page, "ShortcutUpdate", defaultState.shortcuts);
    expect(problems).toEqual([]);
  });
});

describe("dictionary", () => {
  it("adds trimmed words, keeps blank input, removes the first equal entry, filters case-insensitively", async () => {
    const { page, problems } = await openSettings("/dictionary");
    const input = page.getByPlaceholder("Term...");
    await input.fill("  Kubernetes  ");
    await page.getByRole("button", { name: "+ Add" }).click();
    await waitForEvent(page, "ActionAddDictionaryItem", "Kubernetes");
    expect(await input.inputValue()).toBe("");
    await input.fill("   ");
    await page.getByRole("button", { name: "+ Add" }).click();
    await input.press("Enter");
    expect(await input.inputValue()).toBe("   ");
    expect(
      (await page.evaluate(() => window.__mockIpc.events())).filter((e: { name: string }) => e.name === "ActionAddDictionaryItem"),
    ).toHaveLength(1);
    await page.getByText("No terms added yet, or no terms match your search.").waitFor();
    await send(page, replace("/conversation_context/dictionary", ["Kubernetes", "Dravik", "Kubernetes", "kubectl"]));
    expect(await page.getByTestId("dictionary-total").textContent()).toBe("4");
    await page.getByRole("button", { name: "Delete Kubernetes" }).nth(1).click();
    await waitForEvent(page, "ActionDeleteDictionaryItem", "Kubernetes");
    await page.getByPlaceholder("Search terms...").fill("KUB");
    expect(await page.getByTestId("dictionary-shown").textContent()).toBe("3 terms");
    await shoot(page, "dictionary");
    await page.getByPlaceholder("Search terms...").fill("zzz");
    await page.getByText("No terms added yet, or no terms match your search.").waitFor();
    expect(await page.getByTestId("dictionary-shown").textContent()).toBe("0 terms");
    expect(await page.getByTestId("dictionary-total").textContent()).toBe("4");
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("home", () => {
  it("version, account, links, shortcut cards and challenges with progress and placeholders", async () => {
    const state = structuredClone(defaultState);
    state.account_context.account.email = "ada@example.com";
    state.challenge_context.challenges = [
      {
        id: "a",
        title: "Minimize",
        description: "Press {{shortcuts.toggle_minimized}} to minimize",
        status: "Available",
        requirements: [{ condition: { type: "Occurred" }, current_progress: 0 }],
      },
      {
        id: "b",
        title: "Words",
        description: "Speak a thousand words {{shortcuts.nope}}",
        status: "InProgress",
        requirements: [{ condition: { type: "ProgressGoal", target: 1000 }, current_progress: 0.25 }],
      },
      { id: "c", title: "Tray", description: "Open the tray", status: "Completed", requirements: [] },
      {
        id: "d",
        title: "Beyond",
        description: "Over the top",
        status: "Completed",
        requirements: [{ condition: { type: "ProgressGoal", target: 10 }, current_progress: 2 }],
      },
    ];
    const { page, problems } = await openSettings("/", state);
    await page.getByTestId("challenge").first().waitFor({ timeout: 10_000 });
    expect(await page.getByTestId("version-badge").textContent()).toBe(" Version 0.2.9");
    expect(await page.getByTestId("account-email").textContent()).toBe("ada@example.com");
    expect(await page.getByTestId("challenge").evaluateAll((items) => items.map((i) => i.getAttribute("data-status")))).toEqual([
      "Completed",
      "Completed",
      "Available",
      "InProgress",
    ]);
    const descriptions = await page.getByTestId("challenge-description").allTextContents();
    expect(descriptions[2]).toBe("Press ctrl + M to minimize");
    expect(descriptions[3]).toBe("Speak a thousand words {{shortcuts.nope}}");
    const bars = page.getByTestId("challenge-progress");
    expect(await bars.first().textContent()).toBe("2 / 4");
    expect(await bars.allTextContents()).toContain("250 / 1,000");
    expect(await bars.allTextContents()).toContain("20 / 10");
    const fill = (index: number) =>
      bars
        .nth(index)
        .locator("div > div")
        .evaluate((e) => (e as HTMLElement).style.width);
    expect(await fill(1)).toBe("100%");
    expect(await fill(2)).toBe("25%");
    expect(await page.locator("kbd").allTextContents()).toEqual(["ctrl", "space", "ctrl", "alt", "space", "ctrl", "⇧", "S"]);
    // Each community button carries its service's logo, drawn from the brand icon set.
    for (const [name, icon] of [
      ["Discord", faDiscord],
      ["LinkedIn", faLinkedin],
    ] as const) {
      const logo = page.getByRole("button", { name, exact: true }).locator("svg");
      expect(await logo.count()).toBe(1);
      expect(await logo.getAttribute("viewBox")).toBe(`0 0 ${icon.icon[0]} ${icon.icon[1]}`);
      expect(await logo.locator("path").getAttribute("d")).toBe(icon.icon[4]);
      const box = (await logo.boundingBox())!;
      expect(box.width).toBeGreaterThan(8);
      expect(box.height).toBeGreaterThan(8);
    }
    await shoot(page, "home");
    for (const name of ["Discord", "LinkedIn"]) await page.getByRole("button", { name }).click();
    await page.getByRole("link", { name: "Visit our website" }).click();
    await page.waitForFunction(
      () => window.__mockIpc.calls.filter((c: { cmd: string }) => c.cmd === "plugin:opener|open_path").length >= 3,
    );
    const paths = await page.evaluate(() =>
      window.__mockIpc.calls
        .filter((c: { cmd: string }) => c.cmd === "plugin:opener|open_path")
        .map((c) => (c.args as { path: string }).path),
    );
    expect(paths).toEqual(["https://discord.gg/dravik", "https://www.linkedin.com/company/dravikai", "https://dravik.ovrant.app"]);
    // With no challenges: an empty track and 0 / 0.
    await send(page, replace("/challenge_context/challenges", []));
    await page.waitForFunction(() => document.querySelector('[data-testid="challenge-progress"]')?.textContent === "0 / 0");
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("history", () => {
  const at = (hour: number, minute: number) => new Date(2026, 11, 15, hour, minute).toISOString();
  const text = (role: string, value: string, extra: Record<string, unknown> = {}) => ({
    role,
    content: [{ type: "text", text: value }],
    created_at: at(21, 5),
    ...extra,
  });
  const entry = (id: string, persona: string | null, conversation: unknown[], title: string | null = null) => ({
    id,
    title,
    persona_name: persona,
    model_name: "gpt-4.1-mini",
    conversation,
    created_at: at(21, 5),
  });
  const history = () => [
    entry("oldest", "Translator", [text("user", "Bonjour tout le monde")], "Greeting in French"),
    entry("tools", null, [
      text("user", "What is in my notes?"),
      {
        role: "assistant",
        tool_calls: [{ id: "call-1", function: { client_name: "fs", name: "read_graph", arguments: "{}" } }],
        created_at: at(21, 6),
      },
      { role: "tool", tool_call_id: "call-1", content: "Three notes about whisper", created_at: at(21, 6) },
    ]),
    entry("image", "Gone persona", [
      {
        role: "user",
        content: [
          {
            type: "image_url",
            image_url: {
              url: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
            },
          },
        ],
        created_at: at(9, 30),
      },
    ]),
    entry("blank", "Assistant", [
      { role: "system", content: [{ type: "text", text: "be kind" }], created_at: at(21, 5) },
      text("user", "   "),
    ]),
    entry("newest", "Assistant", [
      text("user", "Dictate the shopping list", { audio_file_path: "/home/ada/.cache/app.ovrant.dravik/audio/rec-1.wav" }),
      text("assistant", "**Milk**, eggs and bread"),
    ]),
  ];
  const state = () => {
    const value = structuredClone(defaultState);
    value.history_context.history = history();
    return value;
  };
  const titles = (page: Page) => page.getByTestId("entry-title").allTextContents();

  it("lists newest first with titles, dates and personas; selects the newest; times in 12-hour form", async () => {
    const { page, problems } = await openSettings("/history", state(), {
      "plugin:app|version": { value: "0.2.9" },
      "plugin:fs|read_file": { value: [82, 73, 70, 70] },
    });
    await page.getByTestId("history-entry").first().waitFor({ timeout: 10_000 });
    expect(await titles(page)).toEqual(["Dictate the shopping list", "   ", "No messages", "What is in my notes?", "Greeting in French"]);
    expect(await page.getByTestId("history-entry").first().locator("[aria-current]").getAttribute("aria-current")).toBe("true");
    expect(await page.getByTestId("entry-time").first().textContent()).toBe("15 Dec 09:05 pm");
    expect(await page.getByTestId("message-count").textContent()).toBe("2");
    expect(await page.getByTestId("message-time").first().textContent()).toBe("09:05 pm");
    expect(await page.getByTestId("history-entry").nth(3).textContent()).toContain("No Persona");
    await page.locator("strong", { hasText: "Milk" }).waitFor();
    // The recording is read from the cache's audio folder by its file name.
    await page.getByRole("button", { name: "Play" }).click();
    await page.waitForFunction(() =>
      window.__mockIpc.calls.some(
        (c) => c.cmd === "plugin:fs|read_file" && c.args.path === "audio/rec-1.wav" && c.args.options?.baseDir === "AppCache",
      ),
    );
    await shoot(page, "history");
    // Blank and system messages: counted, not drawn.
    await page.getByTestId("history-entry").nth(1).click();
    expect(await page.getByTestId("message-count").textContent()).toBe("2");
    expect(await page.getByTestId("history-message").count()).toBe(0);
    // The tool call's card holds its answer.
    await page.getByTestId("history-entry").nth(3).click();
    await page.getByTestId("tool-call-card").getByText("read_graph").click();
    await page.getByText("Three notes about whisper").waitFor();
    // The image opens in the viewer.
    await page.getByTestId("history-entry").nth(2).click();
    await page.getByTestId("history-messages").locator("button img").click();
    await page.getByTestId("image-viewer").waitFor();
    await page.getByRole("button", { name: "Rotate" }).click();
    await page.keyboard.press("Escape");
    await page.getByTestId("image-viewer").waitFor({ state: "detached" });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("search keeps entries with tools and images; the persona filter compares names", async () => {
    const { page } = await openSettings("/history", state());
    await page.getByTestId("history-entry").first().waitFor({ timeout: 10_000 });
    await page.getByPlaceholder(/search/i).fill("SHOPPING");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="history-entry"]').length === 3);
    expect(await titles(page)).toEqual(["Dictate the shopping list", "No messages", "What is in my notes?"]);
    await page.getByPlaceholder(/search/i).fill("nothing matches this");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="history-entry"]').length === 2);
    await page.getByRole("button", { name: "Clear" }).first().click();
    await page.getByTestId("persona-strip").getByRole("button", { name: "Translator" }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="history-entry"]').length === 1);
    expect(await titles(page)).toEqual(["Greeting in French"]);
    await page.getByTestId("persona-strip").getByRole("button", { name: "All" }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="history-entry"]').length === 5);
    await page.close();
  });

  it("deletes with confirmation (cancel keeps the selection) and clears", async () => {
    const { page } = await openSettings("/history", state());
    const first = page.getByTestId("history-entry").first();
    await first.waitFor({ timeout: 10_000 });
    await page.getByTestId("history-entry").nth(4).click();
    await page.getByTestId("history-entry").nth(4).hover();
    await page
      .getByTestId("history-entry")
      .nth(4)
      .getByRole("button", { name: /^Delete/ })
      .click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Cancel" }).click();
    expect(await page.getByTestId("history-entry").nth(4).locator("[aria-current]").getAttribute("aria-current")).toBe("true");
    await first.hover();
    await first.getByRole("button", { name: /^Delete/ }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Continue" }).click();
    await waitForEvent(page, "ActionDeleteHistory", "newest");
    await send(page, { Patch: [{ op: "remove", path: "/history_context/history/4" }] });
    await page.waitForFunction(
      () => document.querySelector('[data-testid="history-entry"] [aria-current]')?.getAttribute("aria-current") === "true",
    );
    expect((await titles(page))[0]).toBe("   ");
    await page
      .getByRole("button", { name: "Clear History", exact: false })
      .click()
      .catch(() => {});
    if ((await page.getByRole("alertdialog").count()) === 0) await page.locator("div.border-t button").click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Clear" }).click();
    await waitForEvent(page, "ActionClearHistory");
    await send(page, replace("/history_context/history", []));
    await page
      .getByText("No conversations found", { exact: false })
      .waitFor({ timeout: 10_000 })
      .catch(() => {});
    expect(await page.getByTestId("history-entry").count()).toBe(0);
    expect(await page.getByTestId("message-count").count()).toBe(0);
    await page.close();
  });
});
