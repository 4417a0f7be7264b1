import type { BrowserContext, Page } from "playwright-core";
import { watchProblems } from "./browser";

declare global {
  interface Window {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    __mockIpc: any;
    __toastsShown: string[];
    __toastsFound?: number;
  }
}

export interface IpcEvent {
  name: string;
  payload: unknown;
}

// Every toast the page shows, in order, as its text when it appeared: a toast is gone
// after three seconds, and on a loaded machine a test may look later than that.
export function recordToasts() {
  const shown: string[] = [];
  Object.defineProperty(window, "__toastsShown", { value: shown });
  const record = (node: Node) => {
    if (!(node instanceof Element)) return;
    const toasts = node.matches("[data-sonner-toast]") ? [node] : [...node.querySelectorAll("[data-sonner-toast]")];
    for (const toast of toasts) shown.push(toast.textContent ?? "");
  };
  new MutationObserver((mutations) => mutations.forEach((mutation) => mutation.addedNodes.forEach(record))).observe(document, {
    childList: true,
    subtree: true,
  });
}

// A page of the built interface, opened in a context that has the stand-in bridge,
// once its state subscription is in place.
export async function openPage(context: BrowserContext, url: string) {
  const page = await context.newPage();
  await page.addInitScript(recordToasts);
  const problems = watchProblems(page);
  const consoleLines: string[] = [];
  page.on("console", (message) => consoleLines.push(message.text()));
  await page.goto(url);
  await page.waitForFunction(() => window.__mockIpc.subscribed());
  return { page, problems, consoleLines };
}

export const send = (page: Page, message: unknown) => page.evaluate((m) => window.__mockIpc.send(m), message);
export const events = (page: Page): Promise<IpcEvent[]> => page.evaluate(() => window.__mockIpc.events());
export const calls = (page: Page): Promise<{ cmd: string; args: Record<string, unknown> }[]> =>
  page.evaluate(() => window.__mockIpc.calls);

// Waits until a toast holding this text has been shown after the one found last.
export const toastShown = (page: Page, text: string) =>
  page.waitForFunction(
    (expected) => {
      const index = window.__toastsShown.findIndex((shown, at) => at >= (window.__toastsFound ?? 0) && shown.includes(expected));
      if (index < 0) return false;
      window.__toastsFound = index + 1;
      return true;
    },
    text,
    { timeout: 30_000 },
  );
