import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { mockBridgeScript } from "./support/mockBridge";
import { events, openPage as openInContext, send } from "./support/session";

const defaultState = JSON.parse(readFileSync(join(__dirname, "../tests/fixtures/default-state.json"), "utf-8"));

interface PageCase {
  file: string;
  // The scheme class the document has before any state and for theme "Light".
  startClass: string;
  lightClass: string;
  noPersona: string;
  polishText: string;
}

// The recorder page has browser tests of its own (recorder.e2e.ts).
const pages: PageCase[] = [
  { file: "settings.html", startClass: "dark", lightClass: "light", noPersona: "No Persona", polishText: "Ustawienia" },
  { file: "onboarding.html", startClass: "", lightClass: "", noPersona: "No Persona", polishText: "Witaj w Dravik" },
];

let browser: Awaited<ReturnType<typeof launchBrowser>>;
beforeAll(async () => {
  mkdirSync(join(__dirname, "output"), { recursive: true });
  browser = await launchBrowser();
  await browser.context.addInitScript(mockBridgeScript);
});
afterAll(async () => browser?.close());

const openPage = (file: string) => openInContext(browser.context, `${inject("pagesUrl")}/${file}`);
const textOf = (page: Page, testId: string) => page.getByTestId(testId).textContent({ timeout: 10_000 });
const waitForText = (page: Page, testId: string, text: string) =>
  page.waitForFunction(
    ([id, expected]) => document.querySelector(`[data-testid="${id}"]`)?.textContent === expected,
    [testId, text] as const,
    { timeout: 10_000 },
  );

describe.each(pages)("$file", (pageCase) => {
  let page: Page;
  let problems: string[];
  let consoleLines: string[];
  beforeAll(async () => {
    ({ page, problems, consoleLines } = await openPage(pageCase.file));
  });

  it("shows the FullState it receives, in English before any language is set", async () => {
    expect(await page.evaluate(() => document.documentElement.className)).toBe(pageCase.startClass);
    await send(page, { FullState: defaultState });
    await waitForText(page, "active-persona", pageCase.noPersona);
    expect(await textOf(page, "conversation-state")).toBe("Idle");
    expect(await textOf(page, "recording-status")).toBe("idle");
  });

  it("follows patches, applied in order", async () => {
    const persona = defaultState.personas_context.personas[1];
    await send(page, {
      Patch: [
        { op: "replace", path: "/active_persona", value: persona },
        { op: "replace", path: "/conversation_context/state", value: "Listening" },
        { op: "add", path: "/conversation_context/conversation/-", value: { role: "user", content: [], created_at: "" } },
      ],
    });
    await send(page, { Patch: [{ op: "replace", path: "/conversation_context/state", value: "Transcribing" }] });
    await waitForText(page, "active-persona", persona.name);
    expect(await textOf(page, "recording-status")).toBe("transcribing");
    expect(await textOf(page, "message-count")).toBe("1");
    await page.screenshot({ path: join(__dirname, "output", pageCase.file.replace(".html", ".png")) });
  });

  it("shows a new error once as a toast and asks for its removal", async () => {
    const error = { id: "3f2a1c9e-0000-4000-8000-000000000001", message: "Microphone unplugged", timestamp: "2025-06-15T15:06:40Z" };
    await send(page, { Patch: [{ op: "add", path: "/errors/-", value: error }] });
    await page.getByText("Microphone unplugged").waitFor({ timeout: 10_000 });
    await page.waitForFunction(
      (id) => window.__mockIpc.events().some((e: { name: string; payload: unknown }) => e.name === "ActionRemoveError" && e.payload === id),
      error.id,
    );
    await send(page, { Patch: [{ op: "remove", path: "/errors/0" }] });
  });

  it("recovers from a patch that does not apply through the whole state", async () => {
    const fresh = structuredClone(defaultState);
    fresh.conversation_context.state = "Transforming";
    await page.evaluate((state) => window.__mockIpc.setFullState(state), fresh);
    await send(page, { Patch: [{ op: "replace", path: "/no_such_field/x", value: 1 }] });
    await waitForText(page, "recording-status", "transforming");
    expect(await textOf(page, "active-persona")).toBe(pageCase.noPersona);
    expect(await page.evaluate(() => window.__mockIpc.calls.filter((c: { cmd: string }) => c.cmd === "get_new_app_state").length)).toBe(1);
  });

  it("takes the state's interface language and theme", async () => {
    await send(page, {
      Patch: [
        { op: "replace", path: "/interface_language", value: "pl" },
        { op: "replace", path: "/recording_window_context/theme", value: "Light" },
      ],
    });
    await page.getByText(pageCase.polishText).first().waitFor({ timeout: 10_000 });
    expect(await page.evaluate(() => document.documentElement.className)).toBe(pageCase.lightClass);
    await send(page, { Patch: [{ op: "replace", path: "/interface_language", value: "de" }] });
    await page.getByText(pageCase.polishText).first().waitFor({ state: "detached", timeout: 10_000 });
  });

  it("loads its fonts from the embedded folder, writes no text-loader debug output and meets no problem", async () => {
    const families = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((font) => font.status === "loaded").map((font) => font.family);
    });
    expect(families.some((family) => family.includes("GeistSans"))).toBe(true);
    expect(consoleLines.filter((line) => line.startsWith("i18next"))).toEqual([]);
    // The one failure the page met is the patch that was made to fail.
    expect(problems.filter((p) => !p.includes("State patch failed, fetching the whole state again"))).toEqual([]);
  });
});

describe("settings.html interface language", () => {
  it("sends the chosen language and shows it once the state has it", async () => {
    const { page } = await openPage("settings.html");
    await send(page, { FullState: defaultState });
    await page.getByRole("combobox").click();
    await page.getByRole("option", { name: "PL" }).click();
    expect(await events(page)).toContainEqual({ name: "ActionChangeInterfaceLanguage", payload: "pl" });
    await send(page, { Patch: [{ op: "replace", path: "/interface_language", value: "pl" }] });
    await page.getByText("Ustawienia", { exact: true }).waitFor({ timeout: 10_000 });
  });
});
