import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { launchBrowser } from "./browser";
import { mockBridgeScript } from "./mockBridge";

// Screenshots land here for people to look at; nothing compares them.
export const outputDir = join(__dirname, "../output");

// A script every page of the file runs before its own.
type InitScript = () => void;

// The version the stand-in bridge reports, for the pages that show it.
export const answerVersion: InitScript = () => window.__mockIpc.setAnswer("plugin:app|version", { value: "0.2.9" });

// The browser of one test file: launched before its first test, with the stand-in
// bridge (unless `bridge` is false) and the given scripts in every page, and closed
// after its last.
export function fileBrowser({ bridge = true, scripts = [] }: { bridge?: boolean; scripts?: InitScript[] } = {}): {
  readonly context: BrowserContext;
} {
  let launched: Awaited<ReturnType<typeof launchBrowser>> | undefined;
  beforeAll(async () => {
    mkdirSync(outputDir, { recursive: true });
    launched = await launchBrowser();
    if (bridge) await launched.context.addInitScript(mockBridgeScript);
    for (const script of scripts) await launched.context.addInitScript(script);
  });
  afterAll(async () => launched?.close());
  return {
    get context() {
      if (!launched) throw new Error("the browser starts before the file's first test");
      return launched.context;
    },
  };
}
