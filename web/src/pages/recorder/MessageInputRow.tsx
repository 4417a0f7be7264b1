import { ArrowUp, Mic, Square } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector, useConversationContext } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/foundation/ui/Tooltip";
import { useAudioDataContext } from "./audio/AudioDataProvider";
import { AudioLevelMeter } from "./audio/AudioLevelMeter";
import { withShortcut } from "./shortcutTooltip";
import { isBusy } from "./Status";

// The text box (the level meter while recording) with the record or send button.
export function MessageInputRow() {
  const { t } = useTranslation();
  const { sendTextMessage, toggleRecording } = appActions;
  const recordingShortcut = useAppSelector((state) => state?.shortcuts.recording);
  const { recordingStatus } = useConversationContext();
  const { audioData } = useAudioDataContext();
  // Kept here, not in the box, so that text typed before a recording comes back after it.
  const [text, setText] = useState("");
  const recording = recordingStatus === "recording";
  const blank = text.trim() === "";
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    const message = text.trim();
    if (message === "") return;
    void sendTextMessage(message);
    setText("");
  };
  const recordText = withShortcut(recording ? t("stop") : t("record"), recordingShortcut);
  return (
    <form onSubmit={onSubmit} className="flex flex-1 items-center gap-2 px-3">
      {recording ? (
        <AudioLevelMeter state="active" audioData={audioData} />
      ) : (
        <input
          name="text-message"
          autoFocus
          autoComplete="off"
          value={text}
          readOnly={recordingStatus !== "idle"}
          onChange={(event) => setText(event.target.value)}
          placeholder="Ask me anything..."
          className="no-drag h-9 flex-1 rounded-full border border-input bg-background-surface px-4 text-sm outline-none placeholder:text-[13px] placeholder:text-muted-foreground/50 focus-visible:ring-2 focus-visible:ring-ring"
        />
      )}
      {blank ? (
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              type="button"
              size="icon"
              className={mergeClassNames("no-drag h-9 w-9", recording && "border-red-500 bg-red-500 hover:bg-red-500/90")}
              aria-label={recording ? t("stop") : t("record")}
              disabled={isBusy(recordingStatus)}
              onClick={() => void toggleRecording()}
            >
              {recording ? <Square className="fill-current" /> : <Mic />}
            </Button>
          </TooltipTrigger>
          <TooltipContent>{recordText}</TooltipContent>
        </Tooltip>
      ) : (
        <Button type="submit" variant="outline" size="icon" className="no-drag h-9 w-9" aria-label="Send">
          <ArrowUp />
        </Button>
      )}
    </form>
  );
}
