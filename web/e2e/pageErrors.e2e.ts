import { describe, expect, inject, it } from "vitest";
import { fileBrowser } from "./support/fileBrowser";
import { stateWith } from "./support/fixtures";
import { callsTo, openPage, send } from "./support/session";

const browser = fileBrowser();

// Every page hands what escapes it to the back end's crash reporter.
describe.each(["recorder.html", "settings.html", "onboarding.html"])("errors inside %s", (file) => {
  it("go to the crash reporter as envelopes, and its warnings and errors as breadcrumbs", async () => {
    const { page } = await openPage(browser.context, `${inject("pagesUrl")}/${file}`);
    await page.evaluate(() => {
      console.warn("the microphone list is late");
      setTimeout(() => {
        throw new TypeError("cannot read the level of undefined");
      }, 0);
      void Promise.reject(new Error("the state went away"));
      void Promise.reject("a bare reason");
    });
    await page.waitForFunction(
      () => window.__mockIpc.calls.filter((call: { cmd: string }) => call.cmd === "plugin:crash-report|envelope").length >= 3,
      undefined,
      { timeout: 10_000 },
    );
    const envelopes = (await callsTo(page, "plugin:crash-report|envelope")).map((args) => String(args.envelope));
    const events = envelopes.map((text) => {
      const lines = text.split("\n");
      expect(lines).toHaveLength(3);
      const [header, item, event] = lines.map((line) => JSON.parse(line));
      expect(item).toEqual({ type: "event" });
      expect(header.event_id).toBe(event.event_id);
      expect(event.event_id).toMatch(/^[0-9a-f]{32}$/);
      expect(event.request.url).toBe(`/${file}`);
      return event.exception.values[0];
    });
    const byValue = Object.fromEntries(events.map((value) => [value.value, value]));
    expect(byValue["cannot read the level of undefined"]).toMatchObject({
      type: "TypeError",
      mechanism: { type: "onerror", handled: false },
    });
    expect(byValue["cannot read the level of undefined"].stacktrace).toContain("TypeError");
    expect(byValue["the state went away"]).toMatchObject({ type: "Error", mechanism: { type: "onunhandledrejection" } });
    expect(byValue["a bare reason"]).toMatchObject({ type: "Error", mechanism: { type: "onunhandledrejection" } });
    const breadcrumbs = (await callsTo(page, "plugin:crash-report|breadcrumb")).map((args) => args.breadcrumb);
    expect(breadcrumbs).toContainEqual(
      expect.objectContaining({ level: "warning", category: "console", message: "the microphone list is late" }),
    );
    await page.close();
  });
});

describe("a change of view that cuts off the one before", () => {
  it("is no error: nothing reaches the crash reporter", async () => {
    const state = stateWith();
    state.recording_window_context = { ...state.recording_window_context, state: { Open: "Recording" }, minimized: false };
    const { page } = await openPage(browser.context, `${inject("pagesUrl")}/recorder.html`);
    await send(page, { FullState: state });
    await page.getByTestId("recorder-footer").waitFor({ timeout: 10_000 });
    const started = await page.evaluate(() => typeof document.startViewTransition === "function");
    expect(started).toBe(true);
    // Each change of the wanted view starts a transition; the next one skips it.
    for (let i = 0; i < 6; i++) {
      await send(page, { Patch: [{ op: "replace", path: "/recording_window_context/minimized", value: i % 2 === 0 }] });
    }
    await page.getByTestId("recorder-footer").waitFor({ timeout: 10_000 });
    await page.waitForTimeout(1_000);
    const reports = (await callsTo(page, "plugin:crash-report|envelope")).map((args) => String(args.envelope));
    expect(reports).toEqual([]);
    await page.close();
  });
});

// The English texts (every page's and the fallback of every other language) and the
// font are asked for while the page's script loads, not after it ran.
describe.each(["settings.html", "onboarding.html"])("%s", (file) => {
  it("preloads every English text file and the font", async () => {
    const html = await (await fetch(`${inject("pagesUrl")}/${file}`)).text();
    const preloads = [...html.matchAll(/<link rel="preload" href="([^"]+)" as="(\w+)"/g)].map(([, href, as]) => `${as} ${href}`);
    expect(preloads.sort()).toEqual([
      "fetch ./locales/en/onboarding.json",
      "fetch ./locales/en/recorder.json",
      "fetch ./locales/en/settings.json",
      "font /fonts/Geist/webfonts/Geist%5Bwght%5D.woff2",
    ]);
  });
});
