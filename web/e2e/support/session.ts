import type { BrowserContext, Page } from "playwright-core";
import type { Event, EventName, EventPayloads, IpcCommandName, IpcCommands } from "@/generated/bridge";
import { watchProblems } from "./browser";

// What the stand-in bridge (mockBridge.ts) offers the tests inside the page.
export interface MockIpc {
  // As they travelled: a channel as its marker text.
  calls: { [C in IpcCommandName]: { cmd: C; args: IpcCommands[C]["args"] } }[IpcCommandName][];
  subscribed(): boolean;
  // Tests also send messages the back end never would, to see the page survive them.
  send(message: unknown): void;
  listening(): boolean;
  sendAudio(block: number[]): void;
  setOnline(value: boolean): void;
  setAudioDevices(names: string[]): void;
  setFullState(state: unknown): void;
  setAnswer(cmd: IpcCommandName, answer: unknown): void;
  events(): Event[];
}

declare global {
  interface Window {
    __mockIpc: MockIpc;
    __toastsShown: string[];
    __toastsFound?: number;
  }
}

export type IpcEvent = Event;
export type { EventName, EventPayloads };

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
export const calls = (page: Page): Promise<MockIpc["calls"]> => page.evaluate(() => window.__mockIpc.calls);
// The arguments of every call of one command, in call order.
export const callsTo = async <C extends IpcCommandName>(page: Page, command: C): Promise<IpcCommands[C]["args"][]> =>
  (await calls(page))
    .filter((call): call is Extract<MockIpc["calls"][number], { cmd: C }> => call.cmd === command)
    .map((call) => call.args);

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
