// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { IpcChannel } from "@/foundation/ipc";
import { StateProvider, type AppStateMessage, type History } from "@/foundation/state";
import { HistoryAudioButton } from "@/pages/settings/history/HistoryAudioButton";
import { HistoryMessageList } from "@/pages/settings/history/HistoryMessageList";
import { HistoryPage } from "@/pages/settings/history/HistoryPage";
import { entryTitle } from "@/pages/settings/history/historySearch";
import { installMockBridge, removeMockBridge } from "./support/mockBridge";
import { stubResizeObserver } from "./support/resizeObserver";
import { makeState } from "./support/state";

// Every drawing of a row asks for its title once: the count of calls is the count of
// rows drawn.
vi.mock("@/pages/settings/history/historySearch", async (importOriginal) => {
  const original = await importOriginal<typeof import("@/pages/settings/history/historySearch")>();
  return { ...original, entryTitle: vi.fn(original.entryTitle) };
});

beforeAll(stubResizeObserver);
afterEach(() => removeMockBridge());

const created = "2026-12-15T21:05:00Z";
const entry = (i: number): History => ({
  id: `e${i}`,
  title: `Entry ${i}`,
  persona_name: i % 2 === 0 ? "Assistant" : "Translator",
  model_name: "gpt-4.1-mini",
  created_at: created,
  conversation: [
    {
      role: "user",
      content: [{ type: "text", text: `question ${i} about ${i % 10 === 0 ? "zebras" : "rain"}` }],
      created_at: created,
      audio_file_path: null,
    },
  ],
});

function openHistory(count: number) {
  let channel: IpcChannel<AppStateMessage> | undefined;
  installMockBridge({
    subscribe_to_new_app_state: (args) => {
      channel = args.channel as IpcChannel<AppStateMessage>;
      channel.onmessage({ FullState: makeState((s) => (s.history_context.history = Array.from({ length: count }, (_, i) => entry(i)))) });
      return null;
    },
  });
  render(
    <StateProvider>
      <HistoryPage />
    </StateProvider>,
  );
  return (message: AppStateMessage) => act(() => channel?.onmessage(message));
}

const drawn = () => vi.mocked(entryTitle).mock.calls.map(([drawnEntry]) => drawnEntry.id);

describe("the history page with many entries", () => {
  it("draws again only the rows whose entries a patch changed", async () => {
    const send = openHistory(400);
    await screen.findAllByTestId("history-entry", {}, { timeout: 30_000 });
    const rows = screen.getAllByTestId("history-entry").length;
    expect(rows).toBeLessThan(40);
    expect(screen.getAllByTestId("entry-title")[0]).toHaveTextContent("Entry 399");

    vi.mocked(entryTitle).mockClear();
    send({ Patch: [{ op: "add", path: "/conversation_context/dictionary/-", value: "zebra" }] });
    send({ Patch: [{ op: "replace", path: "/interface_language", value: "en" }] });
    expect(drawn()).toEqual([]);

    send({ Patch: [{ op: "replace", path: "/history_context/history/398/title", value: "Renamed" }] });
    expect(drawn()).toEqual(["e398"]);
    expect(screen.getAllByTestId("entry-title")[1]).toHaveTextContent("Renamed");

    // A new entry at the top moves every row down: each is drawn at its new place once.
    vi.mocked(entryTitle).mockClear();
    send({ Patch: [{ op: "add", path: "/history_context/history/400", value: entry(400) }] });
    expect(new Set(drawn()).size).toBe(drawn().length);
    expect(screen.getAllByTestId("entry-title")[0]).toHaveTextContent("Entry 400");
  }, 60_000);

  it("searches the entries and keeps up with patches to them", async () => {
    const send = openHistory(400);
    await screen.findAllByTestId("history-entry", {}, { timeout: 30_000 });
    fireEvent.change(screen.getByPlaceholderText("SearchConversations"), { target: { value: "ZEBRAS" } });
    await vi.waitFor(() => expect(screen.getAllByTestId("entry-title")[0]).toHaveTextContent("Entry 390"), { timeout: 30_000 });
    // 40 of 400 mention zebras, 64 pixels each.
    expect((screen.getByTestId("history-list").firstChild as HTMLElement).style.height).toBe(`${40 * 64}px`);
    // An entry whose text a patch changes is searched by its new text.
    send({ Patch: [{ op: "replace", path: "/history_context/history/399/conversation/0/content/0/text", value: "zebras at last" }] });
    expect(screen.getAllByTestId("entry-title")[0]).toHaveTextContent("Entry 399");
    expect((screen.getByTestId("history-list").firstChild as HTMLElement).style.height).toBe(`${41 * 64}px`);
  }, 60_000);
});

describe("an entry's messages", () => {
  // Content the back end wrote in another shape than a list of parts.
  it.each([
    ["a text", "an old answer"],
    ["null", null],
    ["an object", { type: "text", text: "one part" }],
    ["a number", 7],
  ])("draws the others when a message's content is %s", (_, content) => {
    const conversation = [
      { role: "user", content: [{ type: "text", text: "before it" }], created_at: created },
      { role: "assistant", content, created_at: created },
      { role: "user", content: [{ type: "text", text: "after it" }], created_at: created },
    ] as unknown as History["conversation"];
    render(<HistoryMessageList conversation={conversation} />);
    expect(screen.getByText("before it")).toBeInTheDocument();
    expect(screen.getByText("after it")).toBeInTheDocument();
    expect(screen.getAllByTestId("history-message")).toHaveLength(2);
  });
});

describe("a recording's play button", () => {
  function deferredBytes() {
    let resolve!: (bytes: number[]) => void;
    const promise = new Promise<number[]>((yes) => (resolve = yes));
    return { promise, resolve };
  }

  const { createObjectURL, revokeObjectURL } = URL;
  afterEach(() => {
    URL.createObjectURL = createObjectURL;
    URL.revokeObjectURL = revokeObjectURL;
    vi.restoreAllMocks();
  });

  // Blob addresses handed out and taken back, by the page's own calls.
  function watchAddresses() {
    let next = 0;
    const made: string[] = [];
    const revoked: string[] = [];
    URL.createObjectURL = () => {
      const address = `blob:recording-${(next += 1)}`;
      made.push(address);
      return address;
    };
    URL.revokeObjectURL = (address: string) => void revoked.push(address);
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    return { made, revoked };
  }

  it.each([
    ["two quick presses", 2, false],
    ["three quick presses", 3, false],
    ["a press, then the page closes before the read ends", 1, true],
  ])("%s read the file once and leave no address behind", async (_, presses, closeEarly) => {
    const read = deferredBytes();
    const bridge = installMockBridge({ "plugin:fs|read_file": () => read.promise });
    const { made, revoked } = watchAddresses();
    const { unmount } = render(<HistoryAudioButton audioFilePath="/home/u/.cache/app.ovrant.dravik/audio/a.wav" />);
    for (let i = 0; i < presses; i += 1) fireEvent.click(screen.getByRole("button", { name: "Play" }));
    if (closeEarly) unmount();
    await act(async () => read.resolve([82, 73, 70, 70]));
    expect(bridge.calls.filter((call) => call.command === "plugin:fs|read_file")).toHaveLength(1);
    if (!closeEarly) unmount();
    expect(made.length).toBeLessThanOrEqual(1);
    expect(revoked).toEqual(made);
  });
});
