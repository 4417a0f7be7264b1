import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { answerVersion, fileBrowser } from "./support/fileBrowser";
import { defaultState } from "./support/fixtures";
import { countDraws } from "./support/drawCounter";
import { openPage, send } from "./support/session";

// Figures for the recorder while it streams an answer and while it records, printed
// for people to compare between builds; nothing here decides by time.

declare global {
  interface Window {
    __renders: number;
  }
}

// Counts the components that ran in each commit, as React's developer tools see them:
// a component ran when its fiber was mounted or did work in this commit; a subtree
// whose child list was carried over unchanged did not run at all.
function countRenders() {
  window.__renders = 0;
  const componentTags = new Set([0, 1, 11, 14, 15]);
  type Fiber = { tag: number; flags: number; alternate: Fiber | null; child: Fiber | null; sibling: Fiber | null };
  const walk = (fiber: Fiber | null) => {
    for (let f = fiber; f !== null; f = f.sibling) {
      if (componentTags.has(f.tag) && (f.alternate === null || (f.flags & 1) === 1)) window.__renders += 1;
      if (f.alternate === null || f.child !== f.alternate.child) walk(f.child);
    }
  };
  Object.defineProperty(window, "__REACT_DEVTOOLS_GLOBAL_HOOK__", {
    value: {
      supportsFiber: true,
      isDisabled: false,
      renderers: new Map(),
      inject: () => 1,
      checkDCE: () => {},
      onCommitFiberRoot: (_id: number, root: { current: Fiber }) => walk(root.current.child),
      onCommitFiberUnmount: () => {},
      onPostCommitFiberRoot: () => {},
    },
  });
}

const created = "2026-12-15T09:05:00Z";
const text = (role: string, value: string) => ({ role, content: [{ type: "text", text: value }], created_at: created });

function streamingState() {
  const state = structuredClone(defaultState);
  state.recording_window_context = { ...state.recording_window_context, state: { Open: "Recording" }, minimized: false };
  state.active_persona = state.personas_context.personas[1];
  state.conversation_context.state = "Transforming";
  state.conversation_context.conversation = [text("user", "Tell me about the weather"), text("assistant", "")];
  state.history_context.history = Array.from({ length: 30 }, (_, i) => ({
    id: `e${i}`,
    title: `Entry ${i}`,
    persona_name: "Assistant",
    model_name: "gpt-4.1-mini",
    created_at: created,
    conversation: [text("user", `Question ${i}`), text("assistant", `Answer ${i}`)],
  }));
  return state;
}

const browser = fileBrowser({ scripts: [answerVersion, countRenders, countDraws] });

const frame = (page: Page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
const chunks = 40;

// The components that ran for each streamed chunk, on average.
async function rendersPerChunk(page: Page): Promise<number> {
  let answer = "";
  await frame(page);
  const before = await page.evaluate(() => window.__renders);
  for (let i = 0; i < chunks; i += 1) {
    answer += `word${i} `;
    await send(page, { Patch: [{ op: "replace", path: "/conversation_context/conversation/1/content/0/text", value: answer }] });
    await frame(page);
  }
  return ((await page.evaluate(() => window.__renders)) - before) / chunks;
}

// Pictures drawn and the renderer's main-thread time over `seconds`, as a share of one core.
async function meterLoad(page: Page, seconds: number, withAudio: boolean) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const busy = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "TaskDuration")!.value;
  };
  const draws = await page.evaluate(() => window.__draws);
  const start = await busy();
  // Blocks of 480 samples every 20 ms, as a 24 kHz microphone would send them.
  await page.evaluate(
    ([audio, ms]) =>
      new Promise<void>((resolve) => {
        const feed = audio
          ? setInterval(() => window.__mockIpc.sendAudio(Array.from({ length: 480 }, (_, i) => (i % 2 ? 900 : -900))), 20)
          : undefined;
        setTimeout(() => {
          clearInterval(feed);
          resolve();
        }, ms);
      }),
    [withAudio, seconds * 1000] as const,
  );
  const share = ((await busy()) - start) / seconds;
  await cdp.detach();
  return { draws: (await page.evaluate(() => window.__draws)) - draws, share };
}

const cores = (share: number) => `${(share * 100).toFixed(2)} % of a core`;

describe("the recorder", () => {
  it("prints the components that run per streamed chunk, on the recorder and the history page", async () => {
    const recorder = await openPage(browser.context, `${inject("pagesUrl")}/recorder.html`);
    await recorder.page.setViewportSize({ width: 500, height: 400 });
    await send(recorder.page, { FullState: streamingState() });
    await recorder.page.getByText("Tell me about the weather").waitFor({ timeout: 10_000 });
    const onRecorder = await rendersPerChunk(recorder.page);
    await recorder.page.getByText(`word${chunks - 1}`).waitFor({ timeout: 10_000 });

    const history = await openPage(browser.context, `${inject("pagesUrl")}/settings.html#/history`);
    await send(history.page, { FullState: streamingState() });
    await history.page.getByTestId("history-entry").first().waitFor({ timeout: 10_000 });
    const onHistory = await rendersPerChunk(history.page);

    console.log(
      [
        `components run per streamed chunk (${chunks} chunks):`,
        `  recorder page: ${onRecorder.toFixed(1)}`,
        `  history page:  ${onHistory.toFixed(1)}`,
      ].join("\n"),
    );
    expect(recorder.problems).toEqual([]);
    expect(history.problems).toEqual([]);
    await recorder.page.close();
    await history.page.close();
  });

  it(
    "prints the meters' pictures and the renderer's time over 10 s while listening, with and without audio blocks",
    { timeout: 120_000 },
    async () => {
      const seconds = Number(process.env.METER_SECONDS ?? 10);
      const { page, problems } = await openPage(browser.context, `${inject("pagesUrl")}/recorder.html`);
      await page.setViewportSize({ width: 500, height: 400 });
      const state = streamingState();
      state.conversation_context.state = "Listening";
      state.conversation_context.conversation = [];
      await send(page, { FullState: state });
      await page.getByTestId("audio-level-meter").waitFor({ timeout: 10_000 });
      await page.waitForFunction(() => window.__mockIpc.listening());
      await frame(page);
      const running = () =>
        page.evaluate(() =>
          document
            .getAnimations()
            .filter((a) => a.playState === "running")
            .map((a) => ("animationName" in a ? String(a.animationName) : a.constructor.name))
            .join(", "),
        );
      const listeningAnimations = await running();
      const silent = await meterLoad(page, seconds, false);
      const speaking = await meterLoad(page, seconds, true);
      // The same window with nothing going on: no recording, no audio.
      await send(page, { Patch: [{ op: "replace", path: "/conversation_context/state", value: "Idle" }] });
      await page.getByTestId("audio-level-meter").waitFor({ state: "detached", timeout: 10_000 });
      await frame(page);
      const idleAnimations = await running();
      const idle = await meterLoad(page, seconds, false);
      console.log(
        [
          `recorder listening, ${seconds} s each:`,
          `  no audio blocks:   ${silent.draws} pictures, renderer ${cores(silent.share)}`,
          `  a block per 20 ms: ${speaking.draws} pictures, renderer ${cores(speaking.share)}`,
          `  with blocks / without: ${(speaking.share / Math.max(silent.share, 1e-6)).toFixed(2)}x the time`,
          `  animations running: ${listeningAnimations || "none"}`,
          `not recording, nothing changing: ${idle.draws} pictures, renderer ${cores(idle.share)}`,
          `  animations running: ${idleAnimations || "none"}`,
        ].join("\n"),
      );
      expect(problems).toEqual([]);
      await page.close();
    },
  );
});
