import { join } from "node:path";
import { outputDir } from "./fileBrowser";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { inject } from "vitest";
import { openPage, send, toastShown, type EventName, type EventPayloads, type IpcEvent } from "./session";

// The settings window at a route, holding a state. The route is opened once the state
// is held, as when the user comes from another page: an edit page that finds no state
// goes back to its list, and the first state may come after the page's first effects.
export async function openSettingsPages(context: BrowserContext, route: string, state: unknown) {
  const opened = await openPage(context, `${inject("pagesUrl")}/settings.html#/opening`);
  // The store takes the state as the message arrives, before anything is drawn again.
  await send(opened.page, { FullState: state });
  await opened.page.evaluate((r) => (window.location.hash = `#${r}`), route);
  return opened;
}

export const shoot = (page: Page, name: string) => page.screenshot({ path: join(outputDir, `${name}.png`) });

// Entry animations run to their end before a screenshot.
export const settled = (page: Page) =>
  page.waitForFunction(() =>
    document
      .getAnimations()
      .every((animation) => animation.playState !== "running" || animation.effect?.getTiming().iterations === Infinity),
  );

export const eventsNamed = async <N extends EventName>(page: Page, name: N): Promise<EventPayloads[N][]> =>
  (await page.evaluate(() => window.__mockIpc.events()))
    .filter((e): e is Extract<IpcEvent, { name: N }> => e.name === name)
    .map((e) => e.payload as EventPayloads[N]);

// Waits until the page has sent the event, with this payload when one is given.
export const waitForEvent = (page: Page, name: EventName, payload?: unknown) =>
  page.waitForFunction(
    ([n, p]) => window.__mockIpc.events().some((e) => e.name === n && (p === undefined || JSON.stringify(e.payload) === p)),
    [name, payload === undefined ? undefined : JSON.stringify(payload)] as const,
    { timeout: 30_000 },
  );

export const routeOf = (page: Page) => page.evaluate(() => window.location.hash.slice(1));
export const waitForRoute = (page: Page, route: string) =>
  page.waitForFunction((r) => window.location.hash.slice(1) === r, route, { timeout: 30_000 });

// A toast holding this text has been shown since the last one looked for.
export const expectToast = toastShown;

// Scrolls every box around the element to its end, then tells whether the element
// can be seen there: inside the window, and what lies at its centre is the element
// itself, not a footer or anything else drawn over it.
export const uncoveredAtEnd = (locator: Locator) =>
  locator.evaluate((element) => {
    for (let box = element.parentElement; box; box = box.parentElement) {
      if (box.scrollHeight > box.clientHeight) box.scrollTo({ top: box.scrollHeight, behavior: "instant" });
    }
    const rect = element.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return rect.height > 0 && rect.bottom <= window.innerHeight && hit !== null && element.contains(hit);
  });
