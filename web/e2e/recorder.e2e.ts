import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, inject, it } from "vitest";
import { fileBrowser, outputDir } from "./support/fileBrowser";
import { defaultState } from "./support/fixtures";
import { countDraws } from "./support/drawCounter";
import { calls, events, openPage, send, toastShown } from "./support/session";
import { settled, waitForEvent } from "./support/settingsPages";

const personas = defaultState.personas_context.personas as { id: string; name: string }[];
const assistant = personas[1]!;

// The state as the back end sends it when the recorder window opens expanded.
function recorderState(change: (state: typeof defaultState) => void = () => {}) {
  const state = structuredClone(defaultState);
  state.recording_window_context = { ...state.recording_window_context, state: { Open: "Recording" }, minimized: false };
  state.active_persona = assistant;
  change(state);
  return state;
}

const text = (value: string) => ({ type: "text", text: value });
const message = (role: string, parts: unknown[], created_at = "2026-12-15T09:05:00Z") => ({ role, content: parts, created_at });
const setState = (value: string) => ({ op: "replace", path: "/conversation_context/state", value });

const browser = fileBrowser();

// In the expanded window's size.
async function open() {
  const opened = await openPage(browser.context, `${inject("pagesUrl")}/recorder.html`);
  await opened.page.setViewportSize({ width: 500, height: 400 });
  return opened;
}
const shoot = (page: Page, name: string) => page.screenshot({ path: join(outputDir, `recorder-${name}.png`) });
const statusOf = (page: Page) => page.getByTestId("persona-badge").getByTestId("status-dot").getAttribute("data-status");

// The tallest bar the meter drew, in canvas pixels: the longest run of painted
// pixels in any column.
const tallestBar = (page: Page, testId: string) =>
  page.evaluate((id) => {
    const canvas = document.querySelector<HTMLCanvasElement>(`[data-testid="${id}"]`);
    if (!canvas) return -1;
    const { data, width, height } = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height);
    let tallest = 0;
    for (let x = 0; x < width; x += 1) {
      let run = 0;
      for (let y = 0; y < height; y += 1) if (data[(y * width + x) * 4 + 3]! > 0) run += 1;
      tallest = Math.max(tallest, run);
    }
    return tallest;
  }, testId);

describe("a whole dictation", () => {
  let page: Page;
  let problems: string[];
  let consoleLines: string[];
  beforeAll(async () => {
    ({ page, problems, consoleLines } = await open());
  });

  it("shows the window buttons, the product name and the connection before any state", async () => {
    expect(await page.evaluate(() => document.documentElement.className)).toBe("dark");
    await page.getByRole("button", { name: "Close" }).waitFor({ timeout: 10_000 });
    await page.getByText("Dravik", { exact: true }).waitFor();
    expect(await page.getByTestId("recorder-footer").count()).toBe(0);
    await page.waitForFunction(() => document.querySelector('[data-testid="connection"]')?.getAttribute("data-online") === "true");
    expect(await page.getByTestId("connection").getAttribute("title")).toBe("Connected");
  });

  it("idle: the persona, the empty conversation, the text box and the record button", async () => {
    await send(page, { FullState: recorderState() });
    await page.getByTestId("active-persona").getByText("Assistant").waitFor({ timeout: 10_000 });
    expect(await statusOf(page)).toBe("idle");
    await page.getByText("Start chatting now!", { exact: false }).waitFor();
    expect(await page.locator('input[name="text-message"]').isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Record" }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: /^Screenshot: ctrl\+⇧\+S$/ }).count()).toBe(1);
    expect(await page.getByRole("button", { name: /^Copy Text: ctrl\+⇧\+C$/ }).count()).toBe(1);
    expect(await page.getByTestId("status-indicator").count()).toBe(0);
    // Two preferred languages, one of them the current: the flag opens a menu.
    expect(await page.getByRole("button", { name: "Switch language" }).count()).toBe(1);
    await settled(page);
    await shoot(page, "1-idle");
  });

  it("listening: the meter in place of the text box, drawn from the audio blocks", async () => {
    await send(page, { Patch: [setState("Listening")] });
    await page.getByTestId("status-indicator").getByText("Listening").waitFor({ timeout: 10_000 });
    expect(await statusOf(page)).toBe("recording");
    expect(await page.locator('input[name="text-message"]').count()).toBe(0);
    expect(await page.getByRole("button", { name: "Stop" }).isEnabled()).toBe(true);
    // Still: the bars rest at 3 pixels.
    await page.waitForFunction(() => window.__mockIpc.listening());
    await page.evaluate(() => window.__mockIpc.sendAudio(new Array(512).fill(0)));
    await page.waitForTimeout(300);
    expect(await tallestBar(page, "audio-level-meter")).toBeLessThanOrEqual(4);
    // Loud speech: mean absolute value above 255 fills the bars toward 80 % of 30 pixels.
    const feed = setInterval(() => {
      void page.evaluate(() => window.__mockIpc.sendAudio(Array.from({ length: 480 }, (_, i) => (i % 2 ? 900 : -900)))).catch(() => {});
    }, 20);
    try {
      await page.waitForFunction(
        () => {
          const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="audio-level-meter"]')!;
          const { data, width, height } = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height);
          let run = 0;
          for (let y = 0; y < height; y += 1) if (data[(y * width + 2) * 4 + 3]! > 0) run += 1;
          return run >= 20;
        },
        undefined,
        { timeout: 10_000 },
      );
      await shoot(page, "2-listening");
    } finally {
      clearInterval(feed);
    }
    expect(await tallestBar(page, "audio-level-meter")).toBeLessThanOrEqual(25);
  });

  it("transcribing: 'Hmm', the footer dimmed and recording disabled", async () => {
    await send(page, { Patch: [setState("Transcribing")] });
    await page.getByTestId("status-indicator").getByText("Hmm").waitFor({ timeout: 10_000 });
    expect(await statusOf(page)).toBe("transcribing");
    expect(await page.getByTestId("recorder-footer").evaluate((footer) => getComputedStyle(footer).opacity)).toBe("0.7");
    expect(await page.getByRole("button", { name: "Record" }).isDisabled()).toBe(true);
    expect(await page.locator('input[name="text-message"]').getAttribute("readonly")).toBe("");
    expect(await page.getByTestId("persona-badge").isDisabled()).toBe(true);
    await send(page, {
      Patch: [{ op: "add", path: "/conversation_context/conversation/-", value: message("user", [text("What changed in the release?")]) }],
    });
    await page.getByText("What changed in the release?").waitFor();
    // The conversation has begun: the product name gives way to the chat controls.
    await page.getByRole("button", { name: "Start new chat" }).waitFor();
    expect(await page.getByText("Dravik", { exact: true }).count()).toBe(0);
    await settled(page);
    await shoot(page, "3-transcribing");
  });

  it("transforming: the model's name, then the answer as it streams in", async () => {
    await send(page, {
      Patch: [
        setState("Transforming"),
        { op: "add", path: "/conversation_context/conversation/-", value: message("assistant", [text("")]) },
      ],
    });
    await page.getByTestId("status-indicator").getByText("Using gpt-4.1-mini").waitFor({ timeout: 10_000 });
    const answer =
      "<think>The user asks about the release notes.</think>\n\n# Release 0.2.9\n\nThree changes:\n\n- a **faster** meter\n- `check_online` every 5 s\n" +
      "- [the notes](https://example.org/notes) and [mail us](mailto:team@example.org)\n\n```\nnpm run e2e\n```\n";
    const chunks = answer.match(/[\s\S]{1,7}/g)!;
    let streamed = "";
    for (const [index, chunk] of chunks.entries()) {
      streamed += chunk;
      await send(page, { Patch: [{ op: "replace", path: "/conversation_context/conversation/1/content/0/text", value: streamed }] });
      if (index === 3) {
        // The reasoning's closing tag has not come yet.
        await page.getByTestId("thinking-block").getByText("Thinking").waitFor({ timeout: 10_000 });
      }
    }
    await page.getByTestId("thinking-block").getByText("Thought process").waitFor({ timeout: 10_000 });
    expect(await page.getByRole("heading", { level: 2, name: "Release 0.2.9" }).count()).toBe(1);
    expect(await page.locator("li").count()).toBe(3);
    expect(await page.locator("pre code").textContent()).toBe("npm run e2e\n");
    await settled(page);
    await shoot(page, "4-transforming");
  });

  it("idle again: recording offered again, links opened outside, copy and text messages", async () => {
    await send(page, { Patch: [setState("Idle")] });
    await page.getByTestId("status-indicator").waitFor({ state: "detached", timeout: 10_000 });
    expect(await statusOf(page)).toBe("idle");
    expect(await page.getByRole("button", { name: "Record" }).isEnabled()).toBe(true);

    await page.getByRole("link", { name: "the notes" }).click();
    await page.getByRole("link", { name: "mail us" }).click();
    const opened = (await calls(page)).filter((call) => call.cmd === "plugin:opener|open_url").map((call) => call.args.url);
    expect(opened).toEqual(["https://example.org/notes", "mailto:team@example.org"]);
    expect(consoleLines).toContain("Opening link https://example.org/notes");
    expect(page.url()).toMatch(/\/$/);

    const copy = page.locator('[data-role="assistant"]').getByRole("button", { name: "Copy" });
    await copy.click();
    await page.locator('[data-role="assistant"]').getByRole("button", { name: "Copied" }).waitFor();
    await page.locator('[data-role="assistant"]').getByRole("button", { name: "Copy" }).waitFor({ timeout: 5_000 });

    const box = page.locator('input[name="text-message"]');
    await box.fill("   ");
    expect(await page.getByRole("button", { name: "Record" }).count()).toBe(1);
    await box.press("Enter");
    await box.fill("  And the next one?  ");
    await page.getByRole("button", { name: "Send" }).waitFor();
    await box.press("Enter");
    expect(await box.inputValue()).toBe("");
    expect((await events(page)).filter((e) => e.name === "ActionTextMessage")).toEqual([
      { name: "ActionTextMessage", payload: "And the next one?" },
    ]);
    await settled(page);
    await shoot(page, "5-idle-again");
  });

  it("shows a new error once as a toast and asks for its removal", async () => {
    const error = { id: "3f2a1c9e-0000-4000-8000-000000000001", message: "Microphone unplugged", timestamp: "2026-12-15T09:06:40Z" };
    await send(page, { Patch: [{ op: "add", path: "/errors/-", value: error }] });
    await page.getByText("Microphone unplugged").waitFor({ timeout: 10_000 });
    await waitForEvent(page, "ActionRemoveError", error.id);
    await send(page, { Patch: [{ op: "remove", path: "/errors/0" }] });
  });

  it("recovers from a patch that does not apply through the whole state", async () => {
    await page.evaluate(
      (state) => window.__mockIpc.setFullState(state),
      recorderState((s) => (s.active_persona = personas[2])),
    );
    await send(page, { Patch: [{ op: "replace", path: "/no_such_field/x", value: 1 }] });
    await page.getByTestId("active-persona").getByText(personas[2]!.name).waitFor({ timeout: 10_000 });
  });

  it("takes the state's interface language and theme, and shows the connection lost", async () => {
    await page.evaluate(() => window.__mockIpc.setOnline(false));
    await send(page, {
      Patch: [
        { op: "replace", path: "/interface_language", value: "pl" },
        { op: "replace", path: "/recording_window_context/theme", value: "Light" },
      ],
    });
    await page.getByRole("button", { name: "Nagrywaj" }).waitFor({ timeout: 10_000 });
    expect(await page.evaluate(() => document.documentElement.className)).toBe("light");
    await page.waitForFunction(
      () => document.querySelector('[data-testid="connection"]')?.getAttribute("data-online") === "false",
      undefined,
      {
        timeout: 10_000,
      },
    );
    expect(await page.getByTestId("connection").getAttribute("title")).toBe("Niepołączony");
    await settled(page);
    await shoot(page, "6-light-polish");
  });

  it("loads its fonts and meets no problem", async () => {
    const families = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((font) => font.status === "loaded").map((font) => font.family);
    });
    expect(families.some((family) => family.includes("GeistSans"))).toBe(true);
    expect(consoleLines.filter((line) => line.startsWith("i18next"))).toEqual([]);
    expect(problems.filter((p) => !p.includes("State patch failed, fetching the whole state again"))).toEqual([]);
  });
});

describe("the header and footer controls", () => {
  let page: Page;
  let problems: string[];
  // Oldest first, as the back end keeps them: five of the active persona's, one
  // without a user message, one of another persona.
  const entry = (id: string, title: string | null, persona: string, conversation: unknown[]) => ({
    id,
    title,
    persona_name: persona,
    model_name: "gpt-4.1-mini",
    conversation,
    created_at: "2026-12-14T10:00:00Z",
  });
  const history = [
    entry("h1", "The oldest", "Assistant", [message("user", [text("first")])]),
    entry("h2", null, "Assistant", [message("user", [text("Plan the trip to Kraków")])]),
    entry("h3", "Only answers", "Assistant", [message("assistant", [text("nothing asked")])]),
    entry("h4", "Release notes", "Assistant", [message("user", [text("notes")])]),
    entry("h5", "Another's", "Translator", [message("user", [text("hola")])]),
    entry("h6", null, "Assistant", [
      message("user", [{ type: "image_url", image_url: { url: "data:image/png;base64,AA==" } }, text("What is this?")]),
    ]),
    entry("h7", "The newest", "Assistant", [message("user", [text("latest")])]),
  ];
  const eventsNamed = async (name: string) => (await events(page)).filter((e) => e.name === name);

  beforeAll(async () => {
    ({ page, problems } = await open());
    await send(page, {
      FullState: recorderState((s) => {
        s.preferred_languages = ["en", "pl", "de", "xx"];
        s.history_context.history = history;
        s.conversation_context.conversation = [message("user", [text("Where were we?")])];
      }),
    });
    await page.getByText("Where were we?").waitFor({ timeout: 10_000 });
  });

  it("starts a new chat", async () => {
    await page.getByRole("button", { name: "Start new chat" }).click();
    await waitForEvent(page, "ActionStartNewConversation", null);
  });

  it("lists the active persona's four newest chats with a question, and loads the one chosen", async () => {
    await page.getByRole("button", { name: "Recent chats" }).click();
    const menu = page.getByRole("menu");
    await menu.waitFor({ timeout: 10_000 });
    expect(await menu.getByText("Recent chats", { exact: true }).count()).toBe(1);
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual([
      "The newest",
      "What is this?",
      "Release notes",
      "Plan the trip to Kraków",
    ]);
    await settled(page);
    await shoot(page, "11-recent-chats");
    await menu.getByRole("menuitem", { name: "Release notes" }).click();
    await waitForEvent(page, "ActionLoadHistoryConversation", "h4");
    await menu.waitFor({ state: "detached" });
    expect(await eventsNamed("ActionLoadHistoryConversation")).toEqual([{ name: "ActionLoadHistoryConversation", payload: "h4" }]);
  });

  it("switches the transcription language among the preferred ones, in their order", async () => {
    await page.getByRole("button", { name: "Switch language" }).click();
    const menu = page.getByRole("menu");
    await menu.waitFor({ timeout: 10_000 });
    expect(await menu.getByText("Select language", { exact: true }).count()).toBe(1);
    // An unknown code is dropped.
    const names = await menu.getByRole("menuitem").allTextContents();
    expect(names.map((name) => name.replace(/^\p{Regional_Indicator}+/u, ""))).toEqual(["English", "Polish", "German"]);
    await menu.getByRole("menuitem", { name: /Polish/ }).click();
    await waitForEvent(page, "ActionChangeTranscriptionLanguage", "pl");
  });

  it("sends a chosen image as the binary file message, and refuses anything else with a toast", async () => {
    const png = Buffer.from("89504e470d0a1a0a0000000d49484452", "hex");
    await page.setInputFiles("#file-upload", { name: "dot.png", mimeType: "image/png", buffer: png });
    await page.waitForFunction(() => window.__mockIpc.events().some((e: { name: string }) => e.name === "ActionAddFile"), undefined, {
      timeout: 10_000,
    });
    const bytes = Uint8Array.from((await eventsNamed("ActionAddFile"))[0]!.payload as number[]);
    const headerLength = new DataView(bytes.buffer).getUint32(0);
    expect(JSON.parse(Buffer.from(bytes.slice(4, 4 + headerLength)).toString("utf-8"))).toEqual({
      file_name: "dot.png",
      file_size: png.length,
      file_type: "image/png",
    });
    expect(Buffer.from(bytes.slice(4 + headerLength)).equals(png)).toBe(true);

    await page.setInputFiles("#file-upload", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a picture") });
    await toastShown(page, "For now, only image files are supported.");
    expect(await eventsNamed("ActionAddFile")).toHaveLength(1);
    // The chooser was reset: the same image can be chosen again.
    await page.setInputFiles("#file-upload", { name: "dot.png", mimeType: "image/png", buffer: png });
    await page.waitForFunction(
      () => window.__mockIpc.events().filter((e: { name: string }) => e.name === "ActionAddFile").length === 2,
      undefined,
      {
        timeout: 10_000,
      },
    );
  });

  it("takes a screenshot and copies the selected text, each disabled while it runs", async () => {
    const screenshot = page.getByRole("button", { name: "Screenshot: ctrl+⇧+S" });
    const copy = page.getByRole("button", { name: "Copy Text: ctrl+⇧+C" });
    await screenshot.click();
    await waitForEvent(page, "ActionScreenshot", null);
    await copy.click();
    await waitForEvent(page, "ActionCopyText", null);
    await send(page, {
      Patch: [
        { op: "replace", path: "/conversation_context/screenshot_state", value: "Screenshotting" },
        { op: "replace", path: "/conversation_context/copy_text_state", value: "Copying" },
      ],
    });
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll<HTMLButtonElement>("footer button")].filter(
          (b) => /^(Screenshot|Copy Text):/.test(b.getAttribute("aria-label") ?? "") && b.disabled,
        ).length === 2,
    );
    await send(page, {
      Patch: [
        { op: "replace", path: "/conversation_context/screenshot_state", value: "Idle" },
        { op: "replace", path: "/conversation_context/copy_text_state", value: "Idle" },
      ],
    });
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>('footer button[aria-label^="Screenshot:"]')?.disabled);
    expect(await copy.isEnabled()).toBe(true);
  });

  it("has neither button without a persona, but keeps the image button", async () => {
    await send(page, { Patch: [{ op: "replace", path: "/active_persona", value: null }] });
    await page.getByTestId("active-persona").getByText("No Persona").waitFor({ timeout: 10_000 });
    expect(await page.getByRole("button", { name: /^Screenshot:/ }).count()).toBe(0);
    expect(await page.getByRole("button", { name: /^Copy Text:/ }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Upload image" }).count()).toBe(1);
  });

  it("closes the window from its red button", async () => {
    await page.getByRole("button", { name: "Close" }).click();
    await waitForEvent(page, "ActionCloseRecordingWindow", null);
    expect(problems).toEqual([]);
  });
});

describe("the persona picker", () => {
  let page: Page;
  let problems: string[];
  const selectedRow = () => page.getByRole("radio", { checked: true }).textContent();
  const lastPersonaEvent = async () => (await events(page)).filter((e) => e.name === "ActionChangePersona").at(-1);

  beforeAll(async () => {
    ({ page, problems } = await open());
    await send(page, { FullState: recorderState((s) => (s.recording_window_context.state = { Open: "Persona" })) });
    await page.getByTestId("persona-picker").waitFor({ timeout: 10_000 });
  });

  it("lists No Persona and every persona, the active one selected and focused", async () => {
    expect(new URL(page.url()).pathname).toBe("/personas");
    expect(await page.getByRole("radio").allTextContents()).toEqual(["No Persona", ...personas.map((p) => p.name)]);
    expect(await selectedRow()).toBe("Assistant");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Assistant");
    await settled(page);
    await shoot(page, "7-persona-picker");
  });

  it.each([
    ["Control+3", personas[1]],
    ["Control+1", null],
    ["Control+6", personas[4]],
  ])("%s selects its row", async (keys, persona) => {
    await page.keyboard.press(keys);
    await waitForEvent(page, "ActionChangePersona", persona ?? null);
  });

  it("Ctrl+9 past the list does nothing; Enter sends the selection again; arrows move it", async () => {
    const before = (await events(page)).length;
    await page.keyboard.press("Control+9");
    await page.keyboard.press("Control+7");
    expect((await events(page)).length).toBe(before);
    await page.keyboard.press("Enter");
    await page.waitForFunction((n) => window.__mockIpc.events().length === n + 1, before);
    expect(await lastPersonaEvent()).toEqual({ name: "ActionChangePersona", payload: assistant });
    await page.keyboard.press("ArrowDown");
    await waitForEvent(page, "ActionChangePersona", personas[2]);
    expect((await events(page)).slice(before + 1)).toEqual([{ name: "ActionChangePersona", payload: personas[2] }]);
  });

  it("follows the active persona the back end cycles to, and a deleted one shows as No Persona", async () => {
    await send(page, { Patch: [{ op: "replace", path: "/active_persona", value: personas[3] }] });
    await page.waitForFunction(
      (name) => document.querySelector('[role="radio"][aria-checked="true"]')?.textContent === name,
      personas[3]!.name,
    );
    await send(page, { Patch: [{ op: "replace", path: "/active_persona", value: { ...personas[3], id: "deleted" } }] });
    await page.waitForFunction(() => document.querySelector('[role="radio"][aria-checked="true"]')?.textContent === "No Persona");
    expect(await page.getByTestId("active-persona").textContent()).toBe("No Persona");
  });

  it("stays the full picker while minimized, and back to the conversation in recording mode", async () => {
    await send(page, { Patch: [{ op: "replace", path: "/recording_window_context/minimized", value: true }] });
    await page.waitForTimeout(100);
    expect(new URL(page.url()).pathname).toBe("/personas");
    await send(page, { Patch: [{ op: "replace", path: "/recording_window_context/state", value: "Closed" }] });
    await page.waitForTimeout(100);
    expect(new URL(page.url()).pathname).toBe("/personas");
    await send(page, {
      Patch: [
        { op: "replace", path: "/recording_window_context/state", value: { Open: "Recording" } },
        { op: "replace", path: "/recording_window_context/minimized", value: false },
      ],
    });
    await page.getByText("Start chatting now!", { exact: false }).waitFor({ timeout: 10_000 });
    expect(new URL(page.url()).pathname).toBe("/");
    expect(problems).toEqual([]);
  });
});

describe("the minimized bar", () => {
  let page: Page;
  let problems: string[];
  const bar = () => page.getByTestId("minimized-bar");
  const size = async () => {
    const box = (await bar().boundingBox())!;
    return [Math.round(box.width), Math.round(box.height)];
  };
  const waitForSize = (width: number, height: number) =>
    page.waitForFunction(
      ([w, h]) => {
        const box = document.querySelector('[data-testid="minimized-bar"]')!.getBoundingClientRect();
        return Math.round(box.width) === w && Math.round(box.height) === h;
      },
      [width, height] as const,
      { timeout: 10_000 },
    );

  beforeAll(async () => {
    ({ page, problems } = await open());
    await page.setViewportSize({ width: 110, height: 25 });
    await send(page, { FullState: recorderState((s) => (s.recording_window_context.minimized = true)) });
    await bar().waitFor({ timeout: 10_000 });
  });

  it("rests as a small pill without the frame, and opens under the pointer", async () => {
    expect(new URL(page.url()).pathname).toBe("/minimized");
    expect(await page.locator("header").count()).toBe(0);
    await waitForSize(55, 10);
    expect(await page.getByRole("button", { name: "Record" }).evaluate((e) => getComputedStyle(e.parentElement!).opacity)).toBe("0");
    await settled(page);
    await shoot(page, "8-minimized-rest");
    await page.mouse.move(55, 5);
    await waitForSize(110, 25);
    await page.getByRole("button", { name: "Maximize" }).click();
    expect((await events(page)).at(-1)).toEqual({ name: "ActionToggleRecordingWindowMinimized", payload: null });
    await page.mouse.move(200, 200);
    await waitForSize(55, 10);
  });

  it("stays open through a dictation: pause while recording, a spinner while busy, a green flash at the end", async () => {
    await send(page, { Patch: [setState("Listening")] });
    await waitForSize(110, 25);
    await page.getByRole("button", { name: "Pause" }).waitFor();
    const feed = setInterval(() => {
      void page.evaluate(() => window.__mockIpc.sendAudio(Array.from({ length: 480 }, (_, i) => (i % 2 ? 900 : -900)))).catch(() => {});
    }, 20);
    try {
      await page.waitForFunction(
        () => {
          const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="compact-level-meter"]')!;
          const { data, width, height } = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height);
          let run = 0;
          for (let y = 0; y < height; y += 1) if (data[(y * width + 0) * 4 + 3]! > 0) run += 1;
          return run >= 10;
        },
        undefined,
        { timeout: 10_000 },
      );
      await shoot(page, "9-minimized-recording");
    } finally {
      clearInterval(feed);
    }
    await send(page, { Patch: [setState("Transcribing")] });
    await page.waitForFunction(() => document.querySelector<HTMLButtonElement>('[aria-label="Record"]')?.disabled === true);
    expect(await size()).toEqual([110, 25]);
    await send(page, { Patch: [setState("Idle")] });
    await page.waitForFunction(() => document.querySelector('[data-testid="minimized-bar"]')?.getAttribute("data-flash") === "true");
    await page.waitForFunction(
      () => document.querySelector('[data-testid="minimized-bar"]')?.getAttribute("data-flash") === "false",
      undefined,
      {
        timeout: 5_000,
      },
    );
    await waitForSize(55, 10);
    expect(problems).toEqual([]);
  });

  it("drops the green flash as soon as the next recording starts within its second", async () => {
    const flashOf = () => bar().getAttribute("data-flash");
    await send(page, { Patch: [setState("Listening")] });
    await page.getByRole("button", { name: "Pause" }).waitFor();
    await send(page, { Patch: [setState("Idle")] });
    await page.waitForFunction(() => document.querySelector('[data-testid="minimized-bar"]')?.getAttribute("data-flash") === "true");
    await send(page, { Patch: [setState("Listening")] });
    await page.getByRole("button", { name: "Pause" }).waitFor();
    expect(await flashOf()).toBe("false");
    expect(await bar().evaluate((element) => element.className)).not.toContain("border-green-500");
    // Past the second the flash would have lasted, still recording and still not green.
    await page.waitForTimeout(1_200);
    expect(await flashOf()).toBe("false");
    await send(page, { Patch: [setState("Idle")] });
    await page.waitForFunction(() => document.querySelector('[data-testid="minimized-bar"]')?.getAttribute("data-flash") === "true");
    expect(problems).toEqual([]);
  });

  it("shows a failure instead of the green flash, opens to it, and an answer left on the clipboard", async () => {
    const attention = () => bar().getAttribute("data-attention");
    const failure = {
      id: "0c6a8a52-2f53-4a8e-9c55-6a1f1f2b0001",
      message: "The transcription service could not be reached",
      timestamp: "2026-12-15T09:05:00Z",
    };
    const cases: { name: string; end: object[]; attention: string; label: string }[] = [
      {
        name: "failure",
        end: [setState("Idle"), { op: "add", path: "/errors/-", value: failure }],
        attention: "error",
        label: "Something failed: open the recorder to see it",
      },
      {
        name: "answer",
        end: [
          setState("Idle"),
          { op: "add", path: "/conversation_context/conversation/-", value: message("user", [text("What is the capital of Peru?")]) },
          { op: "add", path: "/conversation_context/conversation/-", value: message("assistant", [text("Lima.")]) },
        ],
        attention: "answer",
        label: "An answer is on the clipboard: open the recorder to read it",
      },
    ];
    for (const { name, end, attention: expected, label } of cases) {
      await send(page, { Patch: [setState("Listening")] });
      await page.getByRole("button", { name: "Pause" }).waitFor();
      await send(page, { Patch: [setState("Transforming")] });
      await send(page, { Patch: end });
      await page.waitForFunction(
        (a) => document.querySelector('[data-testid="minimized-bar"]')?.getAttribute("data-attention") === a,
        expected,
        { timeout: 10_000 },
      );
      expect(await bar().getAttribute("data-flash"), name).toBe("false");
      // It stays open past the flash's second, away from the pointer, and leads to the window.
      await page.mouse.move(200, 200);
      await page.waitForTimeout(1_200);
      expect(await size(), name).toEqual([110, 25]);
      expect(await bar().getAttribute("data-flash"), name).toBe("false");
      await settled(page);
      await shoot(page, `10-minimized-${name}`);
      const before = (await events(page)).length;
      await page.getByRole("button", { name: label }).focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction((n) => window.__mockIpc.events().length > n, before);
      expect((await events(page)).at(-1), name).toEqual({ name: "ActionToggleRecordingWindowMinimized", payload: null });
      await send(page, { Patch: [{ op: "replace", path: "/errors", value: [] }] });
    }
    // The next recording forgets the waiting answer.
    await send(page, { Patch: [setState("Listening")] });
    await page.waitForFunction(() => document.querySelector('[data-testid="minimized-bar"]')?.getAttribute("data-attention") === "none");
    await send(page, { Patch: [setState("Idle"), { op: "replace", path: "/conversation_context/conversation", value: [] }] });
    expect(await attention()).toBe("none");
    expect(problems).toEqual([]);
  });

  it("takes its buttons from the keyboard: Tab reaches each, shown while it has the focus", async () => {
    // Tab starts again from the top of the page.
    await page.evaluate(() => {
      document.body.tabIndex = -1;
      document.body.focus();
      document.body.removeAttribute("tabindex");
    });
    await page.mouse.move(200, 200);
    await waitForSize(55, 10);
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Maximize");
    await waitForSize(110, 25);
    expect(await page.getByRole("button", { name: "Maximize" }).evaluate((e) => getComputedStyle(e.parentElement!).opacity)).toBe("1");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Record");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__mockIpc.events().at(-1)?.name === "ActionRecording");
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await waitForSize(55, 10);
  });
});

describe("a hostile answer", () => {
  it("renders inert: no frame, no handler, no script address, script text shown as text", async () => {
    const { page, problems } = await open();
    const hostile = [
      "Look:",
      '<iframe srcdoc="<script>parent.window.__pwned = 1</script>"></iframe>',
      '<img src="/no-such-image.png" onerror="window.__pwned = 2">',
      "[click me](javascript:window.__pwned=3)",
      '<a href="javascript:window.__pwned=4" onclick="window.__pwned=5">raw link</a>',
      "<script>window.__pwned = 6</script>",
      '<form action="https://example.org"><button formaction="javascript:window.__pwned=7">go</button></form>',
      '<object data="x.swf"></object><embed src="x.swf"><base href="https://example.org/"><meta http-equiv="refresh" content="0;url=https://example.org"><link rel="stylesheet" href="https://example.org/x.css">',
      "<style>body { display: none }</style>",
      '<div style="position:fixed;inset:0" onmouseover="window.__pwned=8">cover</div>',
      '<svg><a href="javascript:window.__pwned=9"><text>svg</text></a></svg>',
    ].join("\n\n");
    await send(page, {
      FullState: recorderState(
        (s) => (s.conversation_context.conversation = [message("user", [text("hi")]), message("assistant", [text(hostile)])]),
      ),
    });
    const answer = page.locator('[data-role="assistant"]');
    await answer.getByText("cover").waitFor({ timeout: 10_000 });
    await page.getByText("click me").click();
    await page.getByText("raw link").click();
    await page.getByText("cover").hover();
    await page.waitForTimeout(300);
    const found = await answer.evaluate((root) => ({
      // (The copy button's icon is the one svg the block may hold.)
      elements: [...root.querySelectorAll("iframe, object, embed, form, base, meta, link, style, script, svg:not(.lucide)")].map(
        (e) => e.tagName,
      ),
      handlers: [...root.querySelectorAll("*")].flatMap((e) =>
        e.getAttributeNames().filter((name) => name.startsWith("on") || name === "style" || name === "srcdoc"),
      ),
      scriptAddresses: [...root.querySelectorAll("[href], [src], [action], [formaction]")].filter((e) =>
        ["href", "src", "action", "formaction"].some((name) => /^\s*javascript:/i.test(e.getAttribute(name) ?? "")),
      ).length,
    }));
    expect(found).toEqual({ elements: [], handlers: [], scriptAddresses: 0 });
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await answer.getByText("window.__pwned = 6").count()).toBe(1);
    expect(await page.evaluate(() => getComputedStyle(document.body).display)).toBe("block");
    expect((await calls(page)).filter((call) => call.cmd.startsWith("plugin:opener"))).toEqual([]);
    await shoot(page, "10-hostile");
    // The image's own address was kept (relative) and failed to load: that is all.
    expect(problems.filter((p) => !p.includes("/no-such-image.png"))).toEqual([]);
  });
});

// The whole measurement streams 2,000 chunks (STREAM_CHUNKS=2000 npm run e2e); the
// ordinary run streams fewer, to stay quick.
const streamChunks = Number(process.env.STREAM_CHUNKS ?? 200);

describe(`a streamed answer of ${streamChunks} chunks`, () => {
  // Frame times while the page is left alone, then while an answer streams in as
  // fast as the page takes the messages; printed, not asserted.
  it("keeps the page drawing frames", { timeout: 60_000 + streamChunks * 400 }, async () => {
    const { page, problems } = await open();
    await send(page, {
      FullState: recorderState((s) => {
        s.conversation_context.state = "Transforming";
        s.conversation_context.conversation = [message("user", [text("Write a long answer")]), message("assistant", [text("")])];
      }),
    });
    await page.getByTestId("status-indicator").waitFor({ timeout: 10_000 });
    const measure = (chunks: number) =>
      page.evaluate(async (count) => {
        const frames: number[] = [];
        let last = performance.now();
        let running = true;
        const onFrame = (now: number) => {
          frames.push(now - last);
          last = now;
          if (running) requestAnimationFrame(onFrame);
        };
        requestAnimationFrame(onFrame);
        // A task of its own for each message, as the bridge delivers them: one
        // every 4 ms or so (nested timers are clamped), faster than models write.
        const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
        // Paragraphs with inline marks, a list and a code block, as answers are written.
        const words = [
          "stream ",
          "**bold** ",
          "`code` ",
          "text,\n\n",
          "- item\n",
          "- item\n\n",
          "plain ",
          "text ",
          "```\ncode\n```\n\n",
          "plain ",
          "text,\n\n",
        ];
        let streamed = "";
        const started = performance.now();
        if (count === 0) {
          await new Promise((resolve) => setTimeout(resolve, 1000));
        } else {
          for (let i = 0; i < count; i += 1) {
            streamed += words[i % words.length];
            window.__mockIpc.send({
              Patch: [{ op: "replace", path: "/conversation_context/conversation/1/content/0/text", value: streamed }],
            });
            await nextTask();
          }
        }
        // The last chunk drawn.
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const elapsed = performance.now() - started;
        running = false;
        const sorted = frames.slice(1).sort((a, b) => a - b);
        const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
        return { elapsed, frames: sorted.length, p50: at(0.5), p99: at(0.99), max: sorted.at(-1)!, length: streamed.length };
      }, chunks);
    const idle = await measure(0);
    const stream = await measure(streamChunks);
    // A loaded machine may draw the last chunks some frames after they came.
    await page.waitForFunction(() => document.querySelector('[data-role="assistant"]')?.textContent?.includes("plain text,"), null, {
      timeout: 30_000,
    });
    const row = (name: string, r: typeof idle) =>
      `${name.padEnd(22)} frames ${String(r.frames).padStart(4)}  p50 ${r.p50.toFixed(1).padStart(6)} ms  p99 ${r.p99.toFixed(1).padStart(6)} ms  max ${r.max.toFixed(1).padStart(6)} ms`;
    console.log(
      [
        "Frame time in Chromium, recorder page:",
        row("idle (baseline)", idle),
        row(`${streamChunks} chunks (${(stream.elapsed / 1000).toFixed(1)} s)`, stream),
        `p99 ratio stream / idle: ${(stream.p99 / idle.p99).toFixed(2)}; answer ${stream.length} characters`,
      ].join("\n"),
    );
    expect(stream.frames).toBeGreaterThan(0);
    expect(problems).toEqual([]);
  });
});

describe("the level meter", () => {
  // The window while recording, its meter shown and its pictures counted.
  async function openListening() {
    const opened = await open();
    await send(opened.page, { FullState: recorderState((state) => (state.conversation_context.state = "Listening")) });
    await opened.page.getByTestId("audio-level-meter").waitFor({ timeout: 10_000 });
    await opened.page.waitForFunction(() => window.__mockIpc.listening());
    await opened.page.evaluate(countDraws);
    return opened;
  }

  it("draws nothing while no audio arrives, and once at the next frame however many blocks came", async () => {
    const { page, problems } = await openListening();
    const drawnMeanwhile = (blocks: number) =>
      page.evaluate(async (count) => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        await frame();
        const start = window.__draws;
        for (let i = 0; i < count; i += 1) window.__mockIpc.sendAudio(Array.from({ length: 480 }, (_, j) => (j % 2 ? 900 : -900)));
        for (let i = 0; i < 10; i += 1) await frame();
        return window.__draws - start;
      }, blocks);
    expect(await drawnMeanwhile(0)).toBe(0);
    expect(await drawnMeanwhile(3)).toBe(1);
    expect(await drawnMeanwhile(1)).toBe(1);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("draws at most 30 pictures a second however fast blocks arrive", async () => {
    const { page, problems } = await openListening();
    // A block every 4 ms for a second: more blocks than display frames.
    const drawn = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const start = window.__draws;
          const feed = setInterval(() => window.__mockIpc.sendAudio(Array.from({ length: 64 }, (_, j) => (j % 2 ? 900 : -900))), 4);
          setTimeout(() => {
            clearInterval(feed);
            resolve(window.__draws - start);
          }, 1000);
        }),
    );
    expect(drawn).toBeGreaterThanOrEqual(5);
    expect(drawn).toBeLessThanOrEqual(31);
    expect(problems).toEqual([]);
    await page.close();
  });
});

interface RunningAnimation {
  text: string;
  duration: number;
  iterations: number;
}

// The page's running animations every 50 ms over `span` ms: the text of the element
// each animates, its duration and its count of repeats.
const watchAnimations = (page: Page, span: number) =>
  page.evaluate(
    (ms) =>
      new Promise<{ at: number; running: RunningAnimation[] }[]>((resolve) => {
        const samples: { at: number; running: RunningAnimation[] }[] = [];
        const start = performance.now();
        const timer = setInterval(() => {
          const running = document
            .getAnimations()
            .filter((animation) => animation.playState === "running")
            .map((animation) => {
              const timing = animation.effect!.getTiming();
              const target = (animation.effect as KeyframeEffect).target;
              return { text: target?.textContent ?? "", duration: Number(timing.duration), iterations: timing.iterations ?? 1 };
            });
          samples.push({ at: performance.now() - start, running });
          if (performance.now() - start >= ms) {
            clearInterval(timer);
            resolve(samples);
          }
        }, 50);
      }),
    span,
  );

// The longest stretch, in ms, through which no sample shows an animation of `text`
// (of anything, without a text).
function longestStill(samples: { at: number; running: RunningAnimation[] }[], text?: string): number {
  let longest = 0;
  let stillSince: number | undefined;
  for (const { at, running } of samples) {
    if (running.some((animation) => text === undefined || animation.text === text)) {
      stillSince = undefined;
      continue;
    }
    stillSince ??= at;
    longest = Math.max(longest, at - stillSince);
  }
  return longest;
}

describe("the light band over the product name and the status", () => {
  it("sweeps the product name in 2 s with nothing animating through the 5 s between sweeps", { timeout: 60_000 }, async () => {
    const { page, problems } = await open();
    await send(page, { FullState: recorderState() });
    await page.getByText("Start chatting now!", { exact: false }).waitFor({ timeout: 10_000 });
    await settled(page);
    // A sweep and its pause take 7 s; only a window of 12 s holds a whole pause
    // wherever in the cycle it starts (9 s started 1.5 s into a pause sees 3.5 s at most).
    const samples = await watchAnimations(page, 12_500);
    const sweeps = samples.flatMap((sample) => sample.running).filter((animation) => animation.text === "Dravik");
    expect(sweeps.length).toBeGreaterThan(0);
    expect(sweeps.every((animation) => animation.duration === 2000 && animation.iterations === 1)).toBe(true);
    // Nothing endless runs in the idle window, and through the pause nothing runs at all.
    expect(samples.flatMap((sample) => sample.running).filter((animation) => animation.iterations === Infinity)).toEqual([]);
    expect(longestStill(samples)).toBeGreaterThanOrEqual(4_000);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("sweeps the status text in 0.8 s with a second's pause between sweeps", { timeout: 60_000 }, async () => {
    const { page, problems } = await open();
    await send(page, { FullState: recorderState((state) => (state.conversation_context.state = "Listening")) });
    await page.getByTestId("status-indicator").getByText("Listening").waitFor({ timeout: 10_000 });
    await settled(page);
    const samples = await watchAnimations(page, 4_000);
    const sweeps = samples.flatMap((sample) => sample.running).filter((animation) => animation.text === "Listening");
    expect(sweeps.length).toBeGreaterThan(0);
    expect(sweeps.every((animation) => animation.duration === 800 && animation.iterations === 1)).toBe(true);
    expect(longestStill(samples, "Listening")).toBeGreaterThanOrEqual(700);
    expect(problems).toEqual([]);
    await page.close();
  });
});
