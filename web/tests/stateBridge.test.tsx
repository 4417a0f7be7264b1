// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ConversationStateProvider,
  StateProvider,
  recordingStatusOf,
  startStateStore,
  useAppState,
  useConversationContext,
  usePersonas,
  useStateContext,
  type AppStateContext,
  type AppStateMessage,
  type ConversationState,
  type History,
} from "@/foundation/state";
import { applyPatch, type Operation } from "fast-json-patch";
import type { IpcChannel } from "@/foundation/ipc";
import { installMockBridge, removeMockBridge } from "./support/mockBridge";
import { makeState } from "./support/state";

afterEach(() => removeMockBridge());

// The bridge as the back end behaves: the FullState goes out on the channel as soon
// as the subscription is registered, before the request's answer.
function bridgeSendingFullState(state = makeState()) {
  let stateChannel: IpcChannel<AppStateMessage> | undefined;
  const bridge = installMockBridge({
    subscribe_to_new_app_state: (args) => {
      stateChannel = args.channel as IpcChannel<AppStateMessage>;
      stateChannel.onmessage({ FullState: state });
      return null;
    },
  });
  return { ...bridge, send: (message: AppStateMessage) => act(() => stateChannel?.onmessage(message)) };
}

const wrapper = ({ children }: { children: ReactNode }) => <StateProvider>{children}</StateProvider>;

describe("StateProvider", () => {
  it("subscribes once with a channel and holds the FullState, then the patched copies", async () => {
    const bridge = bridgeSendingFullState();
    const { result, rerender } = renderHook(() => useStateContext(), { wrapper });
    await waitFor(() => expect(result.current.state).not.toBeNull());
    rerender();
    expect(bridge.calls.filter((call) => call.command === "subscribe_to_new_app_state")).toHaveLength(1);
    const first = result.current.state;
    bridge.send({ Patch: [{ op: "replace", path: "/active_persona", value: first?.personas_context.personas[1] }] });
    expect(result.current.state?.active_persona?.name).toBe(first?.personas_context.personas[1]?.name);
    expect(first?.active_persona).toBeNull();
  });

  it("hands the state of a store started before the page to the page's first render", () => {
    const bridge = bridgeSendingFullState();
    const store = startStateStore();
    expect(bridge.calls.map((call) => call.command)).toEqual(["subscribe_to_new_app_state"]);
    const firstRender: (AppStateContext | null)[] = [];
    const { result } = renderHook(
      () => {
        const { state } = useStateContext();
        firstRender.push(state);
        return state;
      },
      { wrapper: ({ children }: { children: ReactNode }) => <StateProvider store={store}>{children}</StateProvider> },
    );
    expect(firstRender[0]).not.toBeNull();
    expect(result.current).not.toBeNull();
    expect(bridge.calls.filter((call) => call.command === "subscribe_to_new_app_state")).toHaveLength(1);
  });

  it("keeps no state when the subscription is refused", async () => {
    installMockBridge({
      subscribe_to_new_app_state: () => {
        throw new Error("refused");
      },
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useAppState(), { wrapper });
    await waitFor(() => expect(errors).toHaveBeenCalled());
    expect(result.current.state).toBeNull();
    expect(result.current.hasConversationStarted).toBe(false);
    expect(result.current.getHistoryForPersona("Default")).toEqual([]);
  });

  it("throws the named errors outside its providers", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useStateContext())).toThrow("useStateContext must be used within a StateProvider");
    expect(() => renderHook(() => useConversationContext(), { wrapper })).toThrow(
      "useConversationContext must be used within a ConversationStateProvider",
    );
  });
});

// The back end's side of the state bridge: one state; each new subscription gets it
// whole and then every change as a patch, each channel in its own order and
// delivered later, as the main loop does; the whole state on request, taken when
// asked and answered later.
function fakeBackEnd(initial = makeState()) {
  let state = structuredClone(initial);
  const queues: { channel: IpcChannel<AppStateMessage>; waiting: AppStateMessage[] }[] = [];
  const answers: (() => void)[] = [];
  const bridge = installMockBridge({
    subscribe_to_new_app_state: (args) => {
      queues.push({ channel: args.channel as IpcChannel<AppStateMessage>, waiting: [{ FullState: structuredClone(state) }] });
      return null;
    },
    get_new_app_state: () => {
      const taken = structuredClone(state);
      return new Promise((resolve) => answers.push(() => resolve(taken)));
    },
  });
  return {
    ...bridge,
    state: () => state,
    change(operations: Operation[]) {
      state = applyPatch(structuredClone(state), structuredClone(operations)).newDocument;
      for (const queue of queues) queue.waiting.push({ Patch: structuredClone(operations) as never });
    },
    // A patch that went wrong on its way to the page's first subscription.
    garble() {
      queues[0]?.waiting.push({ Patch: [{ op: "replace", path: "/no_such_field/x", value: 1 }] });
    },
    async deliver() {
      await act(async () => {
        for (let moved = true; moved;) {
          moved = false;
          for (const queue of queues) {
            const message = queue.waiting.shift();
            if (message) {
              queue.channel.onmessage(message);
              moved = true;
            }
          }
          await Promise.resolve();
        }
      });
    },
    async answer() {
      await act(async () => {
        for (const answer of answers.splice(0)) answer();
        await Promise.resolve();
      });
    },
  };
}

const setLanguage = (language: string): Operation[] => [{ op: "replace", path: "/language", value: language }];
const addPreferred = (language: string): Operation[] => [{ op: "add", path: "/preferred_languages/-", value: language }];

describe("recovery from a patch that does not apply", () => {
  type Step = "change" | "deliver" | "answer";
  it.each<[string, Step[]]>([
    ["a change while the state is asked for", ["change", "deliver", "answer"]],
    ["a change before the page hears of it", ["change", "answer", "deliver"]],
    ["two changes around the answer", ["change", "deliver", "answer", "change", "deliver"]],
    ["no change at all", ["deliver", "answer"]],
  ])("ends on the back end's state: %s", async (_, steps) => {
    const backEnd = fakeBackEnd();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useStateContext(), { wrapper });
    await backEnd.deliver();
    expect(result.current.state).toEqual(backEnd.state());
    backEnd.garble();
    await backEnd.deliver();
    const changes = [setLanguage("pl"), addPreferred("de")];
    for (const step of steps) {
      if (step === "change") backEnd.change(changes.shift()!);
      else if (step === "deliver") await backEnd.deliver();
      else await backEnd.answer();
    }
    await backEnd.deliver();
    await backEnd.answer();
    expect(result.current.state).toEqual(backEnd.state());
    // And it keeps up afterwards.
    backEnd.change(setLanguage("it"));
    await backEnd.deliver();
    expect(result.current.state).toEqual(backEnd.state());
    expect(errors).toHaveBeenCalledOnce();
  });
});

describe("actions", () => {
  it("send one event each in the form the back end reads", async () => {
    const bridge = bridgeSendingFullState();
    const { result } = renderHook(() => ({ app: useAppState(), personas: usePersonas() }), { wrapper });
    await waitFor(() => expect(result.current.app.state).not.toBeNull());
    const persona = result.current.personas.state!.context.personas[2]!;
    await result.current.app.toggleRecording();
    await result.current.app.updateTheme("Light");
    await result.current.app.updateLanguage("pl");
    await result.current.app.getReleases();
    await result.current.personas.changePersona(persona.id);
    await result.current.personas.changePersona("no such persona");
    await result.current.personas.deletePersona(persona.id);
    expect(bridge.events()).toEqual([
      { name: "ActionRecording", payload: null },
      { name: "ActionChangeTheme", payload: "Light" },
      { name: "ActionChangeTranscriptionLanguage", payload: "pl" },
      { name: "ActionGetReleases", payload: null },
      { name: "ActionChangePersona", payload: persona },
      { name: "ActionChangePersona", payload: null },
      { name: "ActionDeletePersona", payload: persona.id },
    ]);
  });

  it("reject when the back end refuses the event", async () => {
    installMockBridge({
      event: () => {
        throw "invalid args `event` for command `event`: unknown variant";
      },
    });
    const { result } = renderHook(() => useAppState(), { wrapper });
    await expect(result.current.toggleRecording()).rejects.toMatch("unknown variant");
  });

  it("addFile reads the file and sends the binary file message", async () => {
    const bridge = bridgeSendingFullState();
    const { result } = renderHook(() => useAppState(), { wrapper });
    const file = new File([new Uint8Array([7, 8, 9])], "ä.png", { type: "image/png" });
    await result.current.addFile(file);
    const [event] = bridge.events() as { name: string; payload: number[] }[];
    expect(event?.name).toBe("ActionAddFile");
    const bytes = event!.payload;
    const headerLength = (bytes[0]! << 24) | (bytes[1]! << 16) | (bytes[2]! << 8) | bytes[3]!;
    expect(JSON.parse(new TextDecoder().decode(new Uint8Array(bytes.slice(4, 4 + headerLength))))).toEqual({
      file_name: "ä.png",
      file_size: 3,
      file_type: "image/png",
    });
    expect(bytes.slice(4 + headerLength)).toEqual([7, 8, 9]);
  });

  it("checkOnline resolves with the command's boolean", async () => {
    installMockBridge({ check_online: () => true });
    const { result } = renderHook(() => useAppState(), { wrapper });
    await expect(result.current.checkOnline()).resolves.toBe(true);
  });
});

describe("derived values", () => {
  const entry = (id: string, persona: string | null, userContent: unknown[] | null): History => ({
    id,
    title: null,
    persona_name: persona,
    model_name: "m",
    created_at: "2025-01-01T00:00:00Z",
    conversation:
      userContent === null
        ? [{ role: "assistant", content: [{ type: "text", text: "hi" }], created_at: "", audio_file_path: null }]
        : [{ role: "user", content: userContent as never, created_at: "", audio_file_path: null }],
  });

  it("getHistoryForPersona gives the persona's entries with user content, newest first", async () => {
    const text = [{ type: "text", text: "question" }];
    bridgeSendingFullState(
      makeState((s) => {
        s.history_context.history = [
          entry("old", "Writer", text),
          entry("other persona", "Coder", text),
          entry("empty user message", "Writer", []),
          entry("no user message", "Writer", null),
          entry("no persona", null, text),
          entry("new", "Writer", text),
        ];
      }),
    );
    const { result } = renderHook(() => useAppState(), { wrapper });
    await waitFor(() => expect(result.current.state).not.toBeNull());
    expect(result.current.getHistoryForPersona("Writer").map((e) => e.id)).toEqual(["new", "old"]);
    expect(result.current.getHistoryForPersona("")).toEqual([]);
  });

  it.each<[ConversationState | undefined, string]>([
    ["Listening", "recording"],
    ["Transcribing", "transcribing"],
    ["Transforming", "transforming"],
    ["Idle", "idle"],
    ["Error", "idle"],
    [undefined, "idle"],
  ])("conversation state %s shows as %s", (state, status) => {
    expect(recordingStatusOf(state)).toBe(status);
  });

  it("the conversation provider follows the state", async () => {
    const bridge = bridgeSendingFullState();
    function Status() {
      const { recordingStatus, state } = useConversationContext();
      const { hasConversationStarted } = useAppState();
      return (
        <p>
          {recordingStatus} {state?.state} {String(hasConversationStarted)}
        </p>
      );
    }
    render(
      <StateProvider>
        <ConversationStateProvider>
          <Status />
        </ConversationStateProvider>
      </StateProvider>,
    );
    await screen.findByText("idle Idle false");
    bridge.send({
      Patch: [
        { op: "replace", path: "/conversation_context/state", value: "Listening" },
        { op: "add", path: "/conversation_context/conversation/-", value: { role: "system", content: [], created_at: "" } },
      ],
    });
    expect(screen.getByText("recording Listening true")).toBeInTheDocument();
  });
});
