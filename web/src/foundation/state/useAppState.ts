import { useCallback, useMemo } from "react";
import { invoke } from "../ipc";
import { buildFileMessage, readFileContent } from "./fileMessage";
import { historyForPersona, historyOfPersona } from "./history";
import { event, eventWith, sendEvent } from "./sendEvent";
import { useAppSelector, useStateContext } from "./StateProvider";

// Each sends exactly one Event; none of them holds state, so they are made once.
export const appActions = {
  updateLanguage: eventWith("ActionChangeTranscriptionLanguage"),
  updatePreferredLanguages: eventWith("ActionUpdatePreferredLanguages"),
  switchToNextPreferredLanguage: event("ActionSwitchToNextPreferredLanguage"),
  updateInputDevice: eventWith("ActionChangeInputDevice"),
  updateShortcuts: eventWith("ShortcutUpdate"),
  toggleRecording: event("ActionRecording"),
  togglePersonas: event("ActionPersonaCycleNext"),
  takeScreenshot: event("ActionScreenshot"),
  copyText: event("ActionCopyText"),
  closeRecordingWindow: event("ActionCloseRecordingWindow"),
  toggleMinimized: event("ActionToggleRecordingWindowMinimized"),
  updateTranscriptionModel: eventWith("ActionChangeTranscriptionModel"),
  updateConversationModel: eventWith("ActionChangeConversationModel"),
  updateTheme: eventWith("ActionChangeTheme"),
  updateOpenSettingsOnStart: eventWith("ActionChangeOpenSettingsOnStart"),
  closeSettingsWindow: event("CloseSettings"),
  minimizeSettingsWindow: event("MinimizeSettings"),
  clearHistory: event("ActionClearHistory"),
  deleteHistory: eventWith("ActionDeleteHistory"),
  addTool: eventWith("ActionAddTool"),
  updateTool: eventWith("ActionUpdateTool"),
  deleteTool: eventWith("ActionDeleteTool"),
  enableTool: eventWith("ActionEnableTool"),
  disableTool: eventWith("ActionDisableTool"),
  closeOnboardingWindow: event("CloseOnboarding"),
  updateOnboardingRoute: eventWith("ActionChangeOnboardingRoute"),
  getReleases: async () => sendEvent("ActionGetReleases"),
  sendTextMessage: eventWith("ActionTextMessage"),
  loadHistoryConversation: eventWith("ActionLoadHistoryConversation"),
  startNewConversation: event("ActionStartNewConversation"),
  checkOnline: () => invoke("check_online"),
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
      ...appActions,
    }),
    [state, getHistoryForPersona],
  );
}

export function useHasConversationStarted(): boolean {
  return useAppSelector((state) => (state?.conversation_context?.conversation?.length ?? 0) > 0);
}

// One persona's conversations, newest first, computed again only when the history changes.
export function useHistoryForPersona(personaName: string) {
  const history = useAppSelector((state) => state?.history_context?.history);
  return useMemo(() => historyOfPersona(history ?? [], personaName), [history, personaName]);
}
