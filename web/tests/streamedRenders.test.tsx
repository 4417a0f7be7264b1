// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, render, screen } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { ConversationList } from "@/conversation/ConversationList";
import { TooltipProvider } from "@/foundation/ui/Tooltip";
import type { IpcChannel } from "@/foundation/ipc";
import { ConversationStateProvider, StateProvider, type AppStateMessage } from "@/foundation/state";
import { HeaderActions } from "@/pages/recorder/Header";
import { MessageInputRow } from "@/pages/recorder/MessageInputRow";
import { PersonaBadge } from "@/pages/recorder/PersonaBadge";
import { AudioDataProvider } from "@/pages/recorder/audio/AudioDataProvider";
import { StatusIndicator } from "@/pages/recorder/Status";
import { DictionaryPage } from "@/pages/settings/dictionary/DictionaryPage";
import { GeneralSettingsPage } from "@/pages/settings/general/GeneralSettingsPage";
import { HistoryPage } from "@/pages/settings/history/HistoryPage";
import { ModelListPage } from "@/pages/settings/models/ModelListPage";
import { PersonaListPage } from "@/pages/settings/personas/PersonaListPage";
import { ToolsPage } from "@/pages/settings/tool-servers/ToolsPage";
import { installMockBridge, removeMockBridge } from "./support/mockBridge";
import { stubResizeObserver } from "./support/resizeObserver";
import { makeState } from "./support/state";

beforeAll(stubResizeObserver);
afterEach(() => removeMockBridge());

const created = "2026-12-15T21:05:00Z";
const text = (role: string, value: string) => ({
  role,
  content: [{ type: "text" as const, text: value }],
  created_at: created,
  audio_file_path: null,
});

// How often each part of the page committed while the answer streamed in.
function streamInto(parts: Record<string, ReactNode>) {
  let channel: IpcChannel<AppStateMessage> | undefined;
  installMockBridge({
    subscribe_to_new_app_state: (args) => {
      channel = args.channel as IpcChannel<AppStateMessage>;
      channel.onmessage({
        FullState: makeState((s) => {
          s.active_persona = s.personas_context.personas[0] ?? null;
          s.conversation_context.state = "Transforming";
          s.conversation_context.conversation = [text("user", "How is the weather?"), text("assistant", "")];
          s.history_context.history = [
            { id: "e1", title: "Rain", persona_name: null, model_name: "m", created_at: created, conversation: [text("user", "rain?")] },
          ];
        }),
      });
      return null;
    },
    check_online: () => true,
    get_audio_devices: () => ["Built-in microphone"],
  });
  const commits: Record<string, number> = Object.fromEntries(Object.keys(parts).map((name) => [name, 0]));
  render(
    <StateProvider>
      <ConversationStateProvider>
        <AudioDataProvider>
          <MemoryRouter>
            <TooltipProvider>
              {Object.entries(parts).map(([name, part]) => (
                <Profiler key={name} id={name} onRender={() => (commits[name] = (commits[name] ?? 0) + 1)}>
                  {part}
                </Profiler>
              ))}
            </TooltipProvider>
          </MemoryRouter>
        </AudioDataProvider>
      </ConversationStateProvider>
    </StateProvider>,
  );
  return {
    commits,
    stream: (chunks: number) => {
      let answer = "";
      for (let i = 0; i < chunks; i += 1) {
        answer += `word${i} `;
        act(() =>
          channel?.onmessage({ Patch: [{ op: "replace", path: "/conversation_context/conversation/1/content/0/text", value: answer }] }),
        );
      }
    },
  };
}

describe("a streamed chunk draws again only what shows it", () => {
  const parts: Record<string, ReactNode> = {
    conversation: <ConversationList />,
    "header actions": <HeaderActions />,
    "persona badge": <PersonaBadge />,
    "message input": <MessageInputRow />,
    "status indicator": <StatusIndicator />,
    "history page": <HistoryPage />,
    "general settings": <GeneralSettingsPage />,
    "dictionary page": <DictionaryPage />,
    "model list": <ModelListPage />,
    "persona list": <PersonaListPage />,
    "tools page": <ToolsPage />,
  };
  const cases: { part: string; drawnPerChunk: boolean }[] = [
    { part: "conversation", drawnPerChunk: true },
    { part: "header actions", drawnPerChunk: false },
    { part: "persona badge", drawnPerChunk: false },
    { part: "message input", drawnPerChunk: false },
    { part: "status indicator", drawnPerChunk: false },
    { part: "history page", drawnPerChunk: false },
    { part: "general settings", drawnPerChunk: false },
    { part: "dictionary page", drawnPerChunk: false },
    { part: "model list", drawnPerChunk: false },
    { part: "persona list", drawnPerChunk: false },
    { part: "tools page", drawnPerChunk: false },
  ];

  it.each(cases)("$part: drawn for each chunk: $drawnPerChunk", async ({ part, drawnPerChunk }) => {
    const page = streamInto({ [part]: parts[part] });
    if (part === "conversation") await screen.findByText("How is the weather?");
    else await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    const before = page.commits[part]!;
    page.stream(5);
    const commits = page.commits[part]! - before;
    if (drawnPerChunk) expect(commits).toBeGreaterThanOrEqual(5);
    else expect(commits).toBe(0);
  });
});
