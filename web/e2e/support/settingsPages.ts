import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { inject } from "vitest";
import { openPage, send, type IpcEvent } from "./session";

// Screenshots land here for people to look at; nothing compares them.
export const outputDir = join(__dirname, "../output");
export const defaultState = JSON.parse(readFileSync(join(__dirname, "../../tests/fixtures/default-state.json"), "utf-8"));

export function stateWith(change: (state: typeof defaultState) => void = () => {}) {
  const state = structuredClone(defaultState);
  change(state);
  return state;
}

// The model, persona and tool pages in their test frame, at a route, holding a state.
export async function openSettingsPages(context: BrowserContext, route: string, state: unknown) {
  const opened = await openPage(context, `${inject("galleryUrl")}/settings-pages.html#${route}`);
  await send(opened.page, { FullState: state });
  return opened;
}

export const shoot = (page: Page, name: string) => page.screenshot({ path: join(outputDir, `${name}.png`) });

// Entry animations run to their end before a screenshot.
export const settled = (page: Page) =>
  page.waitForFunction(() =>
    document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getTiming().iterations === Infinity),
  );

export const eventsNamed = async (page: Page, name: string): Promise<unknown[]> =>
  (await page.evaluate(() => window.__mockIpc.events() as IpcEvent[])).filter((e) => e.name === name).map((e) => e.payload);

export const waitForEvent = (page: Page, name: string) =>
  page.waitForFunction((n) => window.__mockIpc.events().some((e: IpcEvent) => e.name === n), name, { timeout: 10_000 });

export const routeOf = (page: Page) => page.evaluate(() => window.location.hash.slice(1));
export const waitForRoute = (page: Page, route: string) =>
  page.waitForFunction((r) => window.location.hash.slice(1) === r, route, { timeout: 10_000 });

// The newest toast holds this text.
export async function expectToast(page: Page, text: string) {
  await page.waitForFunction(
    (expected) => document.querySelector("[data-sonner-toast][data-index='0']")?.textContent?.includes(expected),
    text,
    { timeout: 10_000 },
  );
}
