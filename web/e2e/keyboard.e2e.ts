import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { mockBridgeScript } from "./support/mockBridge";
import { openPage, send } from "./support/session";
import { defaultState, eventsNamed, openSettingsPages, stateWith, waitForEvent } from "./support/settingsPages";

// The windows' controls from the keyboard alone, and what a screen reader is told.
let browser: Awaited<ReturnType<typeof launchBrowser>>;
beforeAll(async () => {
  browser = await launchBrowser();
  await browser.context.addInitScript(mockBridgeScript);
});
afterAll(async () => browser?.close());

// Presses Tab until the focus is on the element of this test id, as a keyboard user
// would: fails when it is never reached.
async function tabTo(page: Page, testId: string, most = 60) {
  for (let i = 0; i < most; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((id) => document.activeElement?.getAttribute("data-testid") === id, testId)) return;
  }
  throw new Error(`Tab never reached ${testId}`);
}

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
      await tabTo(page, "icon-card");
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
