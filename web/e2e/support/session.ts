import type { BrowserContext, Page } from "playwright-core";
import { watchProblems } from "./browser";

declare global {
  interface Window {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    __mockIpc: any;
  }
}

export interface IpcEvent {
  name: string;
  payload: unknown;
}

// A page of the built interface, opened in a context that has the stand-in bridge,
// once its state subscription is in place.
export async function openPage(context: BrowserContext, url: string) {
  const page = await context.newPage();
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
