import { useTranslation } from "react-i18next";
import { dragRegion } from "@/foundation/dragRegion";
import { Minus, X } from "@/foundation/icons";
import { useInterfaceLanguage } from "@/foundation/i18n/useInterfaceLanguage";
import { ConversationStateProvider, useAppState, useConversationContext, useErrorToasts } from "@/foundation/state";
import { useDocumentTheme } from "@/foundation/theme";
import { Button } from "@/foundation/ui/button";
import { AppToaster } from "@/foundation/ui/toast";
import { WindowCloseButton, WindowMinimizeButton } from "@/window-management/window-buttons";
import { LiveStateSummary } from "../common/LiveStateSummary";
import { removeError } from "../common/removeError";

function RecorderFrame() {
  const { t } = useTranslation();
  useInterfaceLanguage();
  const { state, closeRecordingWindow, toggleMinimized, toggleRecording } = useAppState();
  const { recordingStatus } = useConversationContext();
  useErrorToasts(state?.context.errors, removeError);
  const busy = recordingStatus === "transcribing" || recordingStatus === "transforming";
  return (
    <div className="flex h-screen flex-col overflow-hidden rounded-3xl border bg-background">
      <header {...dragRegion} className="flex h-9 items-center gap-2 px-3">
        <WindowCloseButton aria-label={t("close")} onClick={() => void closeRecordingWindow()}>
          <X />
        </WindowCloseButton>
        <WindowMinimizeButton aria-label="Minimize" onClick={() => void toggleMinimized()}>
          <Minus />
        </WindowMinimizeButton>
        <span {...dragRegion} className="flex-1 text-center text-sm font-semibold">
          Dravik
        </span>
      </header>
      <main className="flex flex-1 flex-col gap-4 border-t p-4">
        <LiveStateSummary noPersonaText={t("noPersona")} />
        {state && (
          <Button size="sm" className="self-start" disabled={busy} onClick={() => void toggleRecording()}>
            {recordingStatus === "recording" ? t("stop") : t("record")}
          </Button>
        )}
      </main>
    </div>
  );
}

export function RecorderApp() {
  const { state } = useAppState();
  const theme = state?.context.recording_window_context.theme ?? null;
  useDocumentTheme(theme);
  return (
    <ConversationStateProvider>
      <AppToaster theme={theme === null ? "dark" : theme === "Light" ? "light" : "dark"} />
      <RecorderFrame />
    </ConversationStateProvider>
  );
}
