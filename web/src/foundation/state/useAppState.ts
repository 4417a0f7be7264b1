import { useCallback, useMemo } from "react";
import { invoke } from "../ipc";
import { buildFileMessage, readFileContent } from "./fileMessage";
import { historyForPersona } from "./history";
import { sendEvent } from "./sendEvent";
import { useStateContext } from "./StateProvider";
import type { InterfaceTheme, Language, MCPServerConfig, Shortcuts } from "./types";

const event = (name: string) => () => sendEvent(name);
const eventWith =
  <T>(name: string) =>
  (payload: T) =>
    sendEvent(name, payload);

// Each sends exactly one Event; none of them holds state, so they are made once.
const actions = {
  updateLanguage: eventWith<Language>("ActionChangeTranscriptionLanguage"),
  updatePreferredLanguages: eventWith<Language[]>("ActionUpdatePreferredLanguages"),
  switchToNextPreferredLanguage: event("ActionSwitchToNextPreferredLanguage"),
  updateInputDevice: eventWith<string | null>("ActionChangeInputDevice"),
  updateShortcuts: eventWith<Shortcuts>("ShortcutUpdate"),
  toggleRecording: event("ActionRecording"),
  togglePersonas: event("ActionPersonaCycleNext"),
  takeScreenshot: event("ActionScreenshot"),
  copyText: event("ActionCopyText"),
  closeRecordingWindow: event("ActionCloseRecordingWindow"),
  toggleMinimized: event("ActionToggleRecordingWindowMinimized"),
  updateTranscriptionModel: eventWith<string | null>("ActionChangeTranscriptionModel"),
  updateConversationModel: eventWith<string | null>("ActionChangeConversationModel"),
  updateTheme: eventWith<InterfaceTheme | null>("ActionChangeTheme"),
  updateOpenSettingsOnStart: eventWith<boolean>("ActionChangeOpenSettingsOnStart"),
  closeSettingsWindow: event("CloseSettings"),
  minimizeSettingsWindow: event("MinimizeSettings"),
  clearHistory: event("ActionClearHistory"),
  deleteHistory: eventWith<string>("ActionDeleteHistory"),
  addTool: eventWith<MCPServerConfig>("ActionAddTool"),
  updateTool: eventWith<MCPServerConfig>("ActionUpdateTool"),
  deleteTool: eventWith<string>("ActionDeleteTool"),
  enableTool: eventWith<string>("ActionEnableTool"),
  disableTool: eventWith<string>("ActionDisableTool"),
  closeOnboardingWindow: event("CloseOnboarding"),
  getReleases: async () => sendEvent("ActionGetReleases"),
  sendTextMessage: eventWith<string>("ActionTextMessage"),
  loadHistoryConversation: eventWith<string>("ActionLoadHistoryConversation"),
  startNewConversation: event("ActionStartNewConversation"),
  checkOnline: () => invoke<boolean>("check_online"),
  // Reads the whole file and sends it as the binary file message.
  addFile: async (file: File) => sendEvent("ActionAddFile", buildFileMessage(file, await readFileContent(file))),
};

export function useAppState() {
  const { state } = useStateContext();
  const getHistoryForPersona = useCallback((personaName: string) => historyForPersona(state, personaName), [state]);
  return useMemo(
    () => ({
      state: state === null ? null : { context: state },
      hasConversationStarted: (state?.conversation_context?.conversation?.length ?? 0) > 0,
      getHistoryForPersona,
      ...actions,
    }),
    [state, getHistoryForPersona],
  );
}
