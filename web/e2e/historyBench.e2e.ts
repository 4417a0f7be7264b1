import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { answerVersion, fileBrowser } from "./support/fileBrowser";
import { defaultState } from "./support/fixtures";
import { openPage } from "./support/session";

// Figures for the history page holding a large history, printed for people to compare
// between builds; nothing here decides by time.

const browser = fileBrowser({ scripts: [answerVersion] });

const count = Number(process.env.HISTORY_ENTRIES ?? 10_000);
const created = new Date(2026, 11, 15, 21, 5).toISOString();
const text = (role: string, value: string) => ({ role, content: [{ type: "text", text: value }], created_at: created });

// One entry in 97 mentions zebras: 104 of ten thousand.
function largeState() {
  const state = structuredClone(defaultState);
  const personaNames = ["Assistant", "Translator", "Coder", null];
  state.history_context.history = Array.from({ length: count }, (_, i) => ({
    id: `e${i}`,
    title: i % 3 === 0 ? null : `Entry ${i}`,
    persona_name: personaNames[i % 4],
    model_name: "gpt-4.1-mini",
    created_at: created,
    conversation: [
      text("user", `Dictation number ${i} about ${i % 97 === 0 ? "zebras" : "the weather"} and a longer sentence to search through`),
      text("assistant", `Answer ${i}: ${"lorem ipsum dolor sit amet ".repeat(4)}`),
    ],
  }));
  return state;
}
const zebras = Math.ceil(count / 97);

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const ms = (value: number) => `${value.toFixed(1)} ms`;

// Times in the page from sending a message until the document shows what `shown`
// tests: `work` until the page's scripts are done (checked after each task), `frame`
// until the frame after that has been drawn.
function timeToShow(page: Page, message: unknown, shown: string): Promise<{ work: number; frame: number }> {
  return page.evaluate(
    async ([m, condition]) => {
      const done = new Function(`return (${condition})`) as () => boolean;
      const nextTask = () =>
        new Promise<void>((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        });
      const start = performance.now();
      window.__mockIpc.send(m);
      await nextTask();
      while (!done()) await nextTask();
      const work = performance.now() - start;
      await new Promise((resolve) => requestAnimationFrame(resolve));
      await new Promise((resolve) => requestAnimationFrame(resolve));
      return { work, frame: performance.now() - start };
    },
    [message, shown] as const,
  );
}

describe(`history page with ${count} entries`, () => {
  it("prints first paint, search, typing frame and patch figures", async () => {
    const state = largeState();
    const { page, problems } = await openPage(browser.context, `${inject("pagesUrl")}/settings.html#/history`);
    const painted = await timeToShow(page, { FullState: state }, `!!document.querySelector("[data-testid=history-entry]")`);
    const drawn = await page.getByTestId("history-entry").count();
    expect(drawn).toBeLessThan(60);

    // What one patch used to cost before anything else: a copy of the whole state by a JSON round trip.
    const roundTrip = await page.evaluate((s) => {
      const times: number[] = [];
      for (let i = 0; i < 5; i += 1) {
        const start = performance.now();
        JSON.parse(JSON.stringify(s));
        times.push(performance.now() - start);
      }
      return times.sort((a, b) => a - b)[2]!;
    }, state);

    // A patch elsewhere in the state (the dictionary), and one on the newest entry's title.
    const elsewhere: number[] = [];
    for (let i = 0; i < 9; i += 1) {
      elsewhere.push(
        (await timeToShow(page, { Patch: [{ op: "add", path: "/conversation_context/dictionary/-", value: `word${i}` }] }, "true")).work,
      );
    }
    const retitled: number[] = [];
    for (let i = 0; i < 9; i += 1) {
      const title = `Renamed ${i}`;
      const patch = { Patch: [{ op: "replace", path: `/history_context/history/${count - 2}/title`, value: title }] };
      retitled.push(
        (
          await timeToShow(
            page,
            patch,
            `document.querySelectorAll("[data-testid=entry-title]")[1]?.textContent === ${JSON.stringify(title)}`,
          )
        ).work,
      );
    }

    // One search text set at once, to the list of its results.
    const input = page.getByPlaceholder(/search/i);
    await input.focus();
    const searched = await page.evaluate(async (rows) => {
      const field = document.activeElement as HTMLInputElement;
      const start = performance.now();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "zebras");
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise<void>((resolve) => {
        const check = () =>
          document.querySelector("[data-testid=history-list]")!.scrollHeight <= rows * 64 ? resolve() : requestAnimationFrame(check);
        check();
      });
      return performance.now() - start;
    }, zebras);
    const listHeight = await page.evaluate(() => document.querySelector("[data-testid=history-list]")!.scrollHeight);
    expect(listHeight).toBe(zebras * 64);

    // Typing a search key by key: the frames drawn meanwhile.
    await input.fill("");
    await page.waitForFunction((n) => document.querySelector("[data-testid=history-list]")!.scrollHeight === n * 64, count);
    await page.evaluate(() => {
      const watch = { frames: [] as number[], stop: false };
      (window as unknown as { __frameWatch: typeof watch }).__frameWatch = watch;
      let last = performance.now();
      const tick = (now: number) => {
        watch.frames.push(now - last);
        last = now;
        if (!watch.stop) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await input.pressSequentially("number 12", { delay: 40 });
    const typedResults = Array.from({ length: count }, (_, i) => String(i)).filter((i) => i.startsWith("12")).length;
    await page.waitForFunction((n) => document.querySelector("[data-testid=history-list]")?.scrollHeight === n * 64, typedResults);
    const frames = await page.evaluate(() => {
      const watch = (window as unknown as { __frameWatch: { frames: number[]; stop: boolean } }).__frameWatch;
      watch.stop = true;
      return watch.frames.slice(1);
    });
    const longest = Math.max(...frames);
    const mean = frames.reduce((a, b) => a + b, 0) / frames.length;
    const over50 = frames.filter((frame) => frame > 50).length;

    console.log(
      [
        `history of ${count} entries:`,
        `  first paint ${ms(painted.frame)} (scripts ${ms(painted.work)}; ${drawn} rows drawn)`,
        `  search "zebras" to its ${zebras} results ${ms(searched)}`,
        `  typing "number 12": ${frames.length} frames, mean ${ms(mean)}, longest ${ms(longest)}, ${over50} over 50 ms`,
        `  scripts for a patch elsewhere (the dictionary): median ${ms(median(elsewhere))}; one whole-state JSON copy ${ms(roundTrip)} (ratio ${(roundTrip / median(elsewhere)).toFixed(1)})`,
        `  scripts for a patch of one entry's title until its row shows it: median ${ms(median(retitled))}`,
      ].join("\n"),
    );
    expect(problems).toEqual([]);
    await page.close();
  });
});
