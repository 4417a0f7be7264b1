import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { fileBrowser } from "./support/fileBrowser";
import { defaultState, everything, stateWith, twoConversations } from "./support/fixtures";
import { openPage, send } from "./support/session";
import { eventsNamed, openSettingsPages, waitForEvent } from "./support/settingsPages";

// The windows' controls from the keyboard alone, and what a screen reader is told.
const browser = fileBrowser();

// Presses Tab until the focus is on the element this selector (Playwright's) finds, or
// inside it, as a keyboard user would: fails when it is never reached.
async function tabTo(page: Page, selector: string, most = 80) {
  const target = page.locator(selector).first();
  await target.waitFor({ state: "attached", timeout: 10_000 });
  for (let i = 0; i < most; i++) {
    if (await focusedIs(page, selector)) return;
    await page.keyboard.press("Tab");
  }
  throw new Error(`Tab never reached ${selector}`);
}
const focusedIs = (page: Page, selector: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((element) => element.contains(document.activeElement));

describe("the settings window by keyboard", () => {
  it("chooses a downloaded model with Enter on its card", async () => {
    const state = stateWith((s) => (s.models_context.transcription_models[1].download_state = { status: "downloaded" }));
    const model = state.models_context.transcription_models[1];
    const { page } = await openSettingsPages(browser.context, "/models", state);
    await page.getByTestId("model-card").first().waitFor({ timeout: 10_000 });
    await page.getByRole("button", { name: model.name, exact: true }).focus();
    await page.keyboard.press("Enter");
    await waitForEvent(page, "ActionChangeTranscriptionModel");
    expect(await eventsNamed(page, "ActionChangeTranscriptionModel")).toEqual([model.model]);
    await page.close();
  });

  it("opens the persona icon picker with Enter and with Space", async () => {
    for (const key of ["Enter", " "]) {
      const { page } = await openSettingsPages(browser.context, "/personas/add", stateWith());
      await page.getByTestId("icon-card").waitFor({ timeout: 10_000 });
      await tabTo(page, '[data-testid="icon-card"]');
      await page.keyboard.press(key);
      await page.getByRole("dialog").waitFor({ timeout: 10_000 });
      await page.close();
    }
  });

  it("adds a dictionary term with Enter", async () => {
    const { page } = await openSettingsPages(browser.context, "/dictionary", stateWith());
    await page.getByPlaceholder("Term...").fill("Dravik");
    await page.getByPlaceholder("Term...").press("Enter");
    await waitForEvent(page, "ActionAddDictionaryItem");
    expect(await eventsNamed(page, "ActionAddDictionaryItem")).toEqual(["Dravik"]);
    await page.close();
  });

  it("cancels a shortcut capture with Escape, keeping the shortcut", async () => {
    const { page } = await openSettingsPages(browser.context, "/settings", stateWith());
    const button = page.getByRole("button", { name: /^Switch Language: / });
    await button.click();
    expect(await button.textContent()).toBe("Record a shortcut");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector('[data-recording="true"]') === null);
    await page.waitForTimeout(300);
    expect(await eventsNamed(page, "ShortcutUpdate")).toEqual([]);
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.close();
  });
});

// Each window's main tasks with Tab, typing, Enter and Space alone: no click, no
// focus set by the test.
describe("the main tasks by keyboard alone", () => {
  const type = async (page: Page, selector: string, text: string) => {
    await tabTo(page, selector);
    await page.keyboard.type(text);
  };

  it("chooses a transcription model", async () => {
    const state = stateWith((s) => (s.models_context.transcription_models[1].download_state = { status: "downloaded" }));
    const model = state.models_context.transcription_models[1];
    const { page } = await openSettingsPages(browser.context, "/models", state);
    await page.getByTestId("model-card").first().waitFor({ timeout: 10_000 });
    await tabTo(page, `[data-testid="model-card"] button:text-is("${model.name}")`);
    await page.keyboard.press("Enter");
    await waitForEvent(page, "ActionChangeTranscriptionModel");
    expect(await eventsNamed(page, "ActionChangeTranscriptionModel")).toEqual([model.model]);
    await page.close();
  });

  it("makes a persona with an icon", async () => {
    const { page } = await openSettingsPages(browser.context, "/personas/add", stateWith());
    await page.getByTestId("icon-card").waitFor({ timeout: 10_000 });
    await tabTo(page, '[data-testid="icon-card"]');
    await page.keyboard.press("Enter");
    await type(page, '[role="dialog"] input', "rocket");
    await tabTo(page, '[aria-label="rocket"]');
    await page.keyboard.press("Space");
    await tabTo(page, '[role="dialog"] button:text-is("Save")');
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor({ state: "detached", timeout: 10_000 });
    await type(page, "#persona-name", "Proofreader");
    await type(page, "#persona-system-prompt", "Correct the text.");
    await tabTo(page, 'button[type="submit"]');
    await page.keyboard.press("Enter");
    await waitForEvent(page, "ActionAddPersona");
    expect(await eventsNamed(page, "ActionAddPersona")).toMatchObject([
      { name: "Proofreader", system_prompt: "Correct the text.", icon: "rocket" },
    ]);
    await page.close();
  });

  it("adds a tool server", async () => {
    const { page } = await openSettingsPages(browser.context, "/tools/add", stateWith());
    await page.locator("#tool-key").waitFor({ timeout: 10_000 });
    await type(page, "#tool-name", "Files");
    await type(page, "#tool-key", "files");
    await type(page, "#tool-command", "npx -y @modelcontextprotocol/server-filesystem /tmp");
    await tabTo(page, 'button[type="submit"]');
    await page.keyboard.press("Enter");
    await waitForEvent(page, "ActionAddTool");
    expect(await eventsNamed(page, "ActionAddTool")).toMatchObject([
      { name: "Files", key: "files", kind: { Local: { command: "npx -y @modelcontextprotocol/server-filesystem /tmp" } } },
    ]);
    await page.close();
  });

  it("dictates from the collapsed recorder bar", async () => {
    const { page } = await openPage(browser.context, `${inject("pagesUrl")}/recorder.html`);
    await send(page, {
      FullState: stateWith(
        (s) => (s.recording_window_context = { ...s.recording_window_context, state: { Open: "Recording" }, minimized: true }),
      ),
    });
    await page.getByTestId("minimized-bar").waitFor({ timeout: 10_000 });
    await tabTo(page, '[aria-label="Record"]');
    await page.keyboard.press("Enter");
    await waitForEvent(page, "ActionRecording");
    await page.close();
  });

  it("clears the history", async () => {
    const { page } = await openSettingsPages(
      browser.context,
      "/history",
      stateWith((s) => (s.history_context.history = twoConversations())),
    );
    await tabTo(page, 'button:has-text("Clear History")');
    await page.keyboard.press("Enter");
    await tabTo(page, '[role="alertdialog"] button:text-is("Clear")');
    await page.keyboard.press("Enter");
    await waitForEvent(page, "ActionClearHistory");
    await page.close();
  });
});

describe("the focus", () => {
  it.each(["/", "/settings", "/dictionary", "/models", "/personas", "/history", "/tools"])(
    "%s: the first Tab stop skips the sidebar to the page",
    async (route) => {
      const { page } = await openSettingsPages(
        browser.context,
        route,
        stateWith((s) => (s.history_context.history = twoConversations())),
      );
      await page.locator("main *").first().waitFor({ timeout: 10_000 });
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Tab");
      expect(await page.evaluate(() => document.querySelector("main")?.contains(document.activeElement))).toBe(true);
      await page.close();
    },
  );

  it("draws the focused history entry's ring inside the scrolling list", async () => {
    const { page } = await openSettingsPages(
      browser.context,
      "/history",
      stateWith((s) => (s.history_context.history = twoConversations())),
    );
    await tabTo(page, '[data-testid="history-entry"]');
    // How far the focus ring reaches past the entry's box, and whether the list clips it.
    const { reach, room } = await page.evaluate(() => {
      const entry = document.activeElement as HTMLElement;
      const style = getComputedStyle(entry);
      const unseen = style.outlineStyle === "none" || style.outlineColor.replace(/\s/g, "").endsWith(",0)");
      const outline = unseen ? 0 : parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
      const spreads = style.boxShadow
        .split(/,(?![^(]*\))/)
        .filter((shadow) => shadow !== "none" && !shadow.includes("inset"))
        .map((shadow) =>
          parseFloat(
            shadow
              .replace(/rgba?\([^)]*\)/, "")
              .trim()
              .split(/\s+/)[3] ?? "0",
          ),
        );
      const list = document.querySelector('[data-testid="history-list"]')!.getBoundingClientRect();
      const box = entry.getBoundingClientRect();
      return { reach: Math.max(outline, ...spreads, 0), room: Math.min(box.left - list.left, list.right - box.right, box.top - list.top) };
    });
    expect(reach).toBeGreaterThanOrEqual(0);
    expect(reach).toBeLessThanOrEqual(room);
    await page.close();
  });

  // Each dialog: where it is opened from, how, the control the focus goes back to, and
  // the button that cancels it (Cancel unless named).
  const dialogs: { name: string; route: string; open: (page: Page) => Promise<void>; opener: string; cancel?: string }[] = [
    {
      name: "Clear History",
      route: "/history",
      open: (page) => page.getByRole("button", { name: "Clear History" }).press("Enter"),
      opener: "button:has-text('Clear History')",
    },
    {
      name: "a history entry's Delete",
      route: "/history",
      open: (page) => page.getByRole("button", { name: "Delete Notes" }).press("Enter"),
      opener: "[aria-label='Delete Notes']",
    },
    {
      name: "a persona's Delete",
      route: "/personas",
      open: async (page) => {
        await page.getByRole("button", { name: "Settings: Translator" }).press("Enter");
        await page.getByRole("menuitem", { name: "Delete" }).focus();
        await page.keyboard.press("Enter");
      },
      opener: "[aria-label='Settings: Translator']",
    },
    {
      name: "a tool server's Delete",
      route: "/tools",
      open: async (page) => {
        await page.getByRole("button", { name: "Settings: Everything" }).press("Enter");
        await page.getByRole("menuitem", { name: "Delete" }).focus();
        await page.keyboard.press("Enter");
      },
      opener: "[aria-label='Settings: Everything']",
    },
    {
      name: "the persona icon picker",
      route: "/personas/add",
      open: (page) => page.getByTestId("icon-card").press("Enter"),
      opener: "[data-testid='icon-card']",
    },
    {
      name: "the preferred languages",
      route: "/settings",
      open: (page) => page.getByRole("button", { name: "Add Language" }).press("Enter"),
      opener: "button:has-text('Add Language')",
      cancel: "Close",
    },
  ];
  it.each(dialogs)(
    "$name: Escape and Cancel give the focus back to the control that opened it",
    async ({ route, open, opener, cancel = "Cancel" }) => {
      const state = stateWith((s) => {
        s.history_context.history = twoConversations();
        s.mcp_context.server_configs = [everything];
      });
      const { page } = await openSettingsPages(browser.context, route, state);
      for (const close of [
        () => page.keyboard.press("Escape"),
        () => page.getByRole("button", { name: cancel, exact: true }).press("Enter"),
      ]) {
        await open(page);
        await page.locator('[role="dialog"], [role="alertdialog"]').waitFor({ timeout: 10_000 });
        await close();
        await page.locator('[role="dialog"], [role="alertdialog"]').waitFor({ state: "detached", timeout: 10_000 });
        await expect.poll(() => focusedIs(page, opener), { timeout: 5_000 }).toBe(true);
      }
      await page.close();
    },
  );
});

// Each menu: where it is, the button that opens it, and an item that closes it where
// the page stays.
const menus = [
  { name: "the help menu", route: "/", opener: "aside [aria-label='Help']", item: "Report a bug" },
  { name: "a persona's menu", route: "/personas", opener: "[aria-label='Settings: Translator']", item: "Duplicate" },
];

describe("the menus by keyboard", () => {
  it.each(menus)(
    "$name: Tab keeps the focus in it; Escape and an item chosen with Enter close it and give the focus back to its button",
    async ({ route, opener, item }) => {
      const { page } = await openSettingsPages(browser.context, route, stateWith());
      for (const close of [
        () => page.keyboard.press("Escape"),
        async () => {
          await page.getByRole("menuitem", { name: item }).focus();
          await page.keyboard.press("Enter");
        },
      ]) {
        await page.locator(opener).press("Enter");
        await page.getByRole("menu").waitFor({ timeout: 10_000 });
        await page.keyboard.press("Tab");
        expect(await focusedIs(page, '[role="menu"]')).toBe(true);
        await close();
        await page.getByRole("menu").waitFor({ state: "detached", timeout: 10_000 });
        await expect.poll(() => focusedIs(page, opener), { timeout: 5_000 }).toBe(true);
      }
      await page.close();
    },
  );
});

describe("what a screen reader is told", () => {
  it.each(["recorder.html", "settings.html", "onboarding.html"])("%s names its language on its root element", async (file) => {
    const { page } = await openPage(browser.context, `${inject("pagesUrl")}/${file}`);
    for (const language of ["pl", "en"]) {
      await send(page, { FullState: { ...defaultState, interface_language: language } });
      await page.waitForFunction((l) => document.documentElement.lang === l, language, { timeout: 10_000 });
    }
    await page.close();
  });

  it("announces the recorder's status and reads the conversation as a log", async () => {
    const { page } = await openPage(browser.context, `${inject("pagesUrl")}/recorder.html`);
    const state = structuredClone(defaultState);
    state.recording_window_context = { ...state.recording_window_context, state: { Open: "Recording" }, minimized: false };
    await send(page, { FullState: state });
    const status = page.getByTestId("status-announcement");
    await status.waitFor({ state: "attached", timeout: 10_000 });
    expect(await status.getAttribute("role")).toBe("status");
    expect(await page.getByRole("log").count()).toBe(1);
    for (const [conversationState, text] of [
      ["Listening", "Listening"],
      ["Transcribing", "Hmm"],
      ["Idle", ""],
    ]) {
      await send(page, { Patch: [{ op: "replace", path: "/conversation_context/state", value: conversationState }] });
      await page.waitForFunction(
        (t) => document.querySelector('[role="status"][data-testid="status-announcement"]')?.textContent === t,
        text,
        { timeout: 10_000 },
      );
    }
    await page.close();
  });
});
