import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { fileBrowser, outputDir } from "./support/fileBrowser";
import { defaultState } from "./support/fixtures";
import { events, openPage, send, toastShown, type IpcEvent } from "./support/session";

const browser = fileBrowser();

const timeout = 30_000;
const replace = (path: string, value: unknown) => ({ op: "replace", path, value });
const patch = (page: Page, ...operations: unknown[]) => send(page, { Patch: operations });

// Waits until the page has sent the event, `count` times in all.
async function sentEvent(page: Page, name: string, payload?: unknown, count = 1): Promise<void> {
  const matches = (e: IpcEvent) => e.name === name && (payload === undefined || JSON.stringify(e.payload) === JSON.stringify(payload));
  const deadline = Date.now() + timeout;
  for (;;) {
    const sent = (await events(page)).filter(matches).length;
    if (sent >= count) return;
    if (Date.now() > deadline) throw new Error(`The page did not send ${name} ${JSON.stringify(payload)} (${sent} of ${count})`);
    await page.waitForTimeout(50);
  }
}

const screen = (page: Page, testId: string) => page.getByTestId(testId).waitFor({ timeout });
const shot = async (page: Page, name: string) => {
  // The content items have slid in after half a second; the page change's view
  // transition shows the old page's picture until it ends.
  await page.waitForTimeout(700);
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => (animation.effect as KeyframeEffect | null)?.pseudoElement?.startsWith("::view-transition"))
        .map((animation) => animation.finished),
    ),
  );
  await page.screenshot({ path: join(outputDir, `onboarding-${name}.png`) });
};
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const continueButton = (page: Page) => button(page, "Continue");

describe("onboarding.html", () => {
  it("walks a new user from the welcome page to the hand-over", async () => {
    const { page, problems } = await openPage(browser.context, `${inject("pagesUrl")}/onboarding.html`);
    page.setDefaultTimeout(timeout);
    await page.setViewportSize({ width: 1200, height: 700 });
    await page.evaluate(() => window.__mockIpc.setAudioDevices([]));
    const fresh = structuredClone(defaultState);
    // A store that lost its conversation model: finishing must leave one set.
    fresh.conversation_model = null;
    await send(page, { FullState: fresh });

    // Welcome.
    await screen(page, "welcome");
    expect(await page.getByAltText("Dravik Logo").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(128);
    await shot(page, "01-welcome");
    await button(page, "Get Started").click();

    // E-mail entry: busy while the request is pending, on by itself after its answer.
    await screen(page, "login");
    await page.getByPlaceholder("Email address").fill("ada@example.com");
    await shot(page, "02-login");
    await button(page, "Send verification code").click();
    await sentEvent(page, "ActionLogin", "ada@example.com");
    await patch(page, replace("/account_context/login", { step: "Login", state: "Pending" }));
    await page.waitForFunction(() => (document.querySelector("button[type=submit]") as HTMLButtonElement).disabled, null, { timeout });
    await patch(page, replace("/account_context/login", { step: "Login", state: "Success" }));
    await toastShown(page, "Code has been sent to your email");

    // Code entry: a wrong code comes back as an error toast, the right one moves on.
    await screen(page, "verify-code");
    await page.getByText("Enter the verification code sent to ada@example.com").waitFor({ timeout });
    await page.getByPlaceholder("Code").fill("000000");
    await button(page, "Verify code").click();
    await sentEvent(page, "ActionLoginVerify", { code: "000000", email: "ada@example.com" });
    await patch(page, replace("/account_context/login", { step: "LoginVerify", state: "Pending" }));
    const wrongCode = {
      id: "00000000-0000-4000-8000-000000000001",
      message: "Invalid verification code",
      timestamp: "2026-12-15T14:00:00Z",
    };
    await patch(page, replace("/account_context/login", { step: "LoginVerify", state: "Error" }), {
      op: "add",
      path: "/errors/-",
      value: wrongCode,
    });
    await toastShown(page, "Invalid verification code");
    await sentEvent(page, "ActionRemoveError", wrongCode.id);
    await shot(page, "03-verify-code-wrong");
    await patch(page, { op: "remove", path: "/errors/0" });
    await page.getByPlaceholder("Code").fill("123456");
    await button(page, "Verify code").click();
    await sentEvent(page, "ActionLoginVerify", { code: "123456", email: "ada@example.com" });
    await patch(
      page,
      replace("/account_context/login", { step: "LoginVerify", state: "Success" }),
      replace("/account_context/account", { email: "ada@example.com", token: "t0ken" }),
    );
    await toastShown(page, "Verification successful");

    // Transcription language.
    await screen(page, "transcription-language");
    await button(page, "German").click();
    await sentEvent(page, "ActionChangeTranscriptionLanguage", "de");
    await patch(page, replace("/language", "de"));
    await page.locator("button[aria-pressed=true]", { hasText: "German" }).waitFor({ timeout });
    await shot(page, "04-transcription-language");
    await continueButton(page).click();

    // Microphone: none at first, so no way on; one plugged in shows on the next visit.
    await screen(page, "media-select");
    await page.waitForFunction(() => window.__mockIpc.calls.some((call: { cmd: string }) => call.cmd === "get_audio_devices"), null, {
      timeout,
    });
    await page.getByRole("radiogroup").waitFor({ state: "attached", timeout });
    expect(await page.getByRole("radio").count()).toBe(0);
    expect(await continueButton(page).isDisabled()).toBe(true);
    await shot(page, "05-microphone-none");
    await page.evaluate(() => window.__mockIpc.setAudioDevices(["Built-in microphone", "USB headset"]));
    await button(page, "Back").click();
    await screen(page, "transcription-language");
    await continueButton(page).click();
    await page.getByRole("radio", { name: "USB headset" }).click();
    await sentEvent(page, "ActionChangeInputDevice", "USB headset");
    await patch(page, replace("/input_device", "USB headset"));
    await page.waitForFunction(() => !document.querySelector("footer button:last-child")?.hasAttribute("disabled"), null, { timeout });
    await shot(page, "06-microphone");
    await continueButton(page).click();

    // Keyboard permission: checked on arrival and every second until granted.
    await screen(page, "permissions");
    await sentEvent(page, "ActionCheckMicrophonePermission");
    await sentEvent(page, "ActionCheckAccessibilityPermission", undefined, 2);
    await shot(page, "07-permissions");
    // The microphone first, then the keyboard, each with its own button.
    const [microphone, keyboard] = [0, 1].map((row) =>
      page.getByTestId("permission").nth(row).getByRole("button", { name: "Grant Access" }),
    );
    await microphone!.click();
    await sentEvent(page, "ActionRequestMicrophonePermission");
    await patch(page, replace("/permissions_context/microphone", true));
    await page.getByTestId("permission").nth(0).getByText("Granted", { exact: true }).waitFor({ timeout });
    await keyboard!.click();
    await sentEvent(page, "ActionRequestAccessibilityPermission");
    expect(await keyboard!.isDisabled()).toBe(true);
    await patch(page, replace("/permissions_context/accessibility", true));
    await page.getByTestId("permission").nth(1).getByText("Granted", { exact: true }).waitFor({ timeout });
    await continueButton(page).click();

    // Transcription model: the lost conversation model is chosen again; a failed
    // download shows its error and can be started again.
    await screen(page, "transcription-models");
    await sentEvent(page, "ActionChangeConversationModel", "gpt-4.1");
    await patch(page, replace("/conversation_model", "gpt-4.1"));
    const tiny = page.getByTestId("model-ggml-tiny.bin");
    await tiny.getByRole("button", { name: "Download" }).click();
    await sentEvent(page, "ActionDownloadTranscriptionModel", "ggml-tiny.bin");
    const tinyState = "/models_context/transcription_models/2/download_state";
    await patch(page, replace(tinyState, { status: "downloading", progress: 0.42 }));
    await tiny.getByRole("progressbar").getByText("42%").waitFor({ timeout });
    await shot(page, "08-model-downloading");
    const failed = {
      id: "00000000-0000-4000-8000-000000000002",
      message: "Failed to download ggml-tiny.bin: connection reset",
      timestamp: "2026-12-15T14:01:00Z",
    };
    await patch(page, replace(tinyState, { status: "error", error: "connection reset" }), { op: "add", path: "/errors/-", value: failed });
    await toastShown(page, failed.message);
    await tiny.getByRole("alert").getByText("connection reset").waitFor({ timeout });
    await shot(page, "09-model-download-failed");
    await patch(page, { op: "remove", path: "/errors/0" });
    await tiny.getByRole("button", { name: "Retry download" }).click();
    await sentEvent(page, "ActionDownloadTranscriptionModel", "ggml-tiny.bin", 2);
    await patch(page, replace(tinyState, { status: "downloading", progress: 0 }));
    await patch(page, replace(tinyState, { status: "downloaded" }));
    await tiny.getByRole("button", { name: "Delete" }).waitFor({ timeout });
    await tiny.click();
    await sentEvent(page, "ActionChangeTranscriptionModel", "ggml-tiny.bin");
    await patch(page, replace("/transcription_model", "ggml-tiny.bin"));
    await page.locator('[data-testid="model-ggml-tiny.bin"][data-selected=true]').waitFor({ timeout });
    // A card of a model that is not downloaded chooses nothing.
    await page.getByTestId("model-ggml-base.bin").click();
    await shot(page, "10-model-chosen");
    expect((await events(page)).filter((e) => e.name === "ActionChangeTranscriptionModel").map((e) => e.payload)).toEqual([
      "ggml-tiny.bin",
    ]);
    await continueButton(page).click();

    // Test dictation: on once something has been transcribed.
    await screen(page, "transcription-run");
    expect(await continueButton(page).isDisabled()).toBe(true);
    await patch(page, replace("/conversation_context/state", "Listening"));
    await page.locator("[data-testid=recording-indicator][data-listening=true]").waitFor({ timeout });
    await shot(page, "11-test-dictation-listening");
    await patch(page, replace("/conversation_context/state", "Idle"), replace("/conversation_context/transcription_text", "Hello there"));
    await page.waitForFunction(() => !document.querySelector("footer button:last-child")?.hasAttribute("disabled"), null, { timeout });
    await continueButton(page).click();

    // Persona.
    await screen(page, "personas");
    const persona = defaultState.personas_context.personas[1];
    await page.getByText(persona.name, { exact: true }).click();
    await sentEvent(page, "ActionChangePersona", persona);
    await patch(page, replace("/active_persona", persona));
    await shot(page, "12-persona");
    await continueButton(page).click();

    // Test conversation: recording, expanded recorder, answer.
    await screen(page, "transformation-run");
    await page.getByText(`Follow these steps to test how the ${persona.name} persona works`).waitFor({ timeout });
    await patch(page, replace("/conversation_context/state", "Listening"));
    await page.locator("[data-testid=conversation-step-2][data-current=true]").waitFor({ timeout });
    await patch(page, replace("/recording_window_context/minimized", false));
    await page.locator("[data-testid=conversation-step-3][data-current=true]").waitFor({ timeout });
    await shot(page, "13-test-conversation");
    await patch(page, replace("/conversation_context/state", "Idle"), {
      op: "add",
      path: "/conversation_context/conversation/-",
      value: { role: "assistant", content: [{ type: "text", text: "Hi" }], created_at: "2026-12-15T14:02:00Z" },
    });
    await page.waitForFunction(() => !document.querySelector("footer button:last-child")?.hasAttribute("disabled"), null, { timeout });
    await continueButton(page).click();

    // The hand-over.
    await screen(page, "onboarding-finished");
    await page.getByText("Maximize recording window by pressing", { exact: false }).waitFor({ timeout });
    expect(await page.getByText("Maximize recording window by pressing", { exact: false }).textContent()).toMatch(
      /pressing\s*⌃?\s*ctrl\s*M\s*and maximize your experience\.$/i,
    );
    await shot(page, "14-finished");
    // Each page reached is told to the back end, where an unfinished onboarding opens again;
    // the welcome and code pages are no place to come back to.
    expect((await events(page)).filter((e) => e.name === "ActionChangeOnboardingRoute").map((e) => e.payload)).toEqual([
      "/login",
      "/transcription-language",
      "/media-select",
      "/transcription-language",
      "/media-select",
      "/permissions",
      "/transcription-models",
      "/transcription-run",
      "/personas",
      "/transformation-run",
      "/onboarding-finished",
    ]);
    await button(page, "Let's Go!").click();
    await sentEvent(page, "FinishOnboarding");
    await button(page, "Close").click();
    await sentEvent(page, "CloseOnboarding");
    expect(problems).toEqual([]);
  });

  it("opens again at the page an unfinished onboarding was left at", async () => {
    // `told`: the routes the page tells the back end, which a later state that says otherwise
    // hears again, and a move from there.
    const cases = [
      { kept: "/personas", screen: "personas", told: ["/personas", "/transcription-run"] },
      { kept: "/transcription-models", screen: "transcription-models", told: ["/transcription-models"] },
      // The code page needs the address the e-mail page gives it; an unknown route is no page.
      { kept: "/verify-code", screen: "welcome", told: [] },
      { kept: "/elsewhere", screen: "welcome", told: [] },
      { kept: null, screen: "welcome", told: [] },
    ];
    for (const { kept, screen: shown, told } of cases) {
      const { page, problems } = await openPage(browser.context, `${inject("pagesUrl")}/onboarding.html`);
      const state = structuredClone(defaultState);
      state.onboarding_window_context.route = kept;
      await send(page, { FullState: state });
      await screen(page, shown);
      // Time for a wrong move to show.
      await page.waitForTimeout(500);
      expect(await page.evaluate(() => window.location.hash)).toBe(shown === "welcome" ? "" : `#${kept}`);
      // A later state leaves the person where they are.
      await send(page, { Patch: [replace("/onboarding_window_context/route", "/permissions")] });
      if (told.length > 0) await sentEvent(page, "ActionChangeOnboardingRoute", told[0]);
      await screen(page, shown);
      if (kept === "/personas") {
        await button(page, "Back").click();
        await screen(page, "transcription-run");
        await sentEvent(page, "ActionChangeOnboardingRoute", "/transcription-run");
      }
      expect((await events(page)).filter((e) => e.name === "ActionChangeOnboardingRoute").map((e) => e.payload)).toEqual(told);
      expect(problems).toEqual([]);
      await page.close();
    }
  });

  it("shows its texts in the state's interface language", async () => {
    const { page, problems } = await openPage(browser.context, `${inject("pagesUrl")}/onboarding.html`);
    await send(page, { FullState: { ...defaultState, interface_language: "pl" } });
    await page.getByText("Witaj w Dravik").waitFor({ timeout });
    await page.getByRole("combobox").click();
    await page.getByRole("option", { name: "EN" }).click();
    await sentEvent(page, "ActionChangeInterfaceLanguage", "en");
    expect(await page.evaluate(() => document.documentElement.className)).toBe("");
    expect(problems).toEqual([]);
  });

  // Decorations play as a page comes in and then rest: a page that waits for the person
  // draws nothing, so the web process idles. Animations that show a dictation under way
  // are not waiting.
  it("lies still on every page while it waits for the person", { timeout: 180_000 }, async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      const frames = { count: 0 };
      Object.defineProperty(window, "__frames", { value: frames });
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => {
        frames.count += 1;
        return request(callback);
      };
    });
    await page.setViewportSize({ width: 1200, height: 700 });
    await page.goto(`${inject("pagesUrl")}/onboarding.html`);
    await page.waitForFunction(() => window.__mockIpc.subscribed());
    await send(page, { FullState: defaultState });
    const routes = [
      "/",
      "/login",
      "/verify-code",
      "/transcription-language",
      "/media-select",
      "/permissions",
      "/transcription-models",
      "/transcription-run",
      "/personas",
      "/transformation-run",
      "/onboarding-finished",
    ];
    const moving: Record<string, { frames: number; animations: number }> = {};
    for (const route of routes) {
      await page.evaluate((r) => (window.location.hash = `#${r}`), route);
      await page.waitForTimeout(5_000);
      const [framesBefore, running] = await page.evaluate(() => [
        (window as unknown as { __frames: { count: number } }).__frames.count,
        document.getAnimations().filter((animation) => animation.playState === "running").length,
      ]);
      await page.waitForTimeout(1_000);
      const frames = (await page.evaluate(() => (window as unknown as { __frames: { count: number } }).__frames.count)) - framesBefore;
      if (frames > 2 || running > 0) moving[route] = { frames, animations: running };
    }
    expect(moving).toEqual({});
    await page.close();
  });
});
