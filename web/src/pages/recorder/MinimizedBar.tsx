import { ClipboardCheck, LoaderCircle, Maximize2, Minus, Pause, Play, TriangleAlert } from "lucide-react";
import { motion } from "motion/react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dragRegion } from "@/foundation/dragRegion";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector, useConversationContext, type RecordingStatus } from "@/foundation/state";
import { useAudioDataContext } from "./audio/AudioDataProvider";
import { CompactLevelMeter } from "./audio/CompactLevelMeter";
import { isBusy } from "./Status";

const flashMs = 1000;

// True for a second after the status comes back to idle from anything else; not
// when the page first shows an idle status, not when the dictation ended in an
// error or left an answer waiting, and never once the status has left idle again (a recording started within
// that second ends the flash).
function useFinishedFlash(status: RecordingStatus, waiting: boolean): boolean {
  const previous = useRef(status);
  const [flash, setFlash] = useState(false);
  useEffect(() => {
    const was = previous.current;
    previous.current = status;
    const finished = status === "idle" && was !== "idle";
    setFlash(finished);
    if (!finished) return;
    const timer = setTimeout(() => setFlash(false), flashMs);
    return () => clearTimeout(timer);
  }, [status]);
  // The render that brings the new status comes before the effect above.
  return flash && status === "idle" && !waiting;
}

// An answer the persona leaves on the clipboard without pasting it waits for the
// person: from the end of its transformation until the next recording (opening the
// window leaves this view, which forgets it).
function useAnswerWaiting(status: RecordingStatus): boolean {
  const answered = useAppSelector((state) => {
    const last = state?.conversation_context.conversation.at(-1);
    return last !== undefined && last.role === "assistant" && "content" in last && state?.active_persona?.paste_on_finish === false;
  });
  const previous = useRef(status);
  const [waiting, setWaiting] = useState(false);
  useEffect(() => {
    const was = previous.current;
    previous.current = status;
    if (status === "recording") setWaiting(false);
    else if (status === "idle" && was === "transforming") setWaiting(answered);
  }, [status, answered]);
  return waiting && status === "idle";
}

type Attention = "error" | "answer" | null;

// Whether the focus inside the bar came from the keyboard: a click on a button also
// focuses it, and that should not hold the bar open once the pointer has left.
function keyboardFocusIn(bar: HTMLElement | null): boolean {
  const focused = document.activeElement;
  return bar !== null && focused !== null && bar.contains(focused) && focused.matches(":focus-visible");
}

const barButton =
  "no-drag flex h-5 w-5 shrink-0 items-center justify-center rounded-full text-foreground disabled:opacity-50 [&_svg]:size-3";

// The compact window: a small pill that opens while dictating, under the pointer,
// while one of its buttons has the keyboard focus, and while something waits for the
// person: an error (shown as toasts once the window is opened) or an answer.
export function MinimizedBar() {
  const { t } = useTranslation();
  const { toggleMinimized, toggleRecording } = appActions;
  const windowContext = useAppSelector((state) => state?.recording_window_context ?? null);
  const failed = useAppSelector((state) => (state?.errors.length ?? 0) > 0);
  const { recordingStatus } = useConversationContext();
  const { audioData } = useAudioDataContext();
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const answerWaiting = useAnswerWaiting(recordingStatus);
  const attention: Attention = failed ? "error" : answerWaiting ? "answer" : null;
  const flash = useFinishedFlash(recordingStatus, attention !== null);
  const barRef = useRef<HTMLDivElement>(null);
  // A focused button that goes away (the attention button once nothing waits) takes
  // the focus with it without a blur event.
  useEffect(() => setFocused(keyboardFocusIn(barRef.current)), [attention]);
  if (windowContext === null) return null;
  const idle = recordingStatus === "idle";
  const open = hovered || focused || !idle || attention !== null;
  const busy = isBusy(recordingStatus);
  return (
    <div className="flex h-screen w-screen justify-center">
      <motion.div
        {...dragRegion}
        ref={barRef}
        data-testid="minimized-bar"
        data-open={open}
        data-flash={flash}
        data-attention={attention ?? "none"}
        onFocus={(event) => setFocused(keyboardFocusIn(event.currentTarget))}
        onBlur={(event) =>
          setFocused(
            event.relatedTarget instanceof Element &&
              event.currentTarget.contains(event.relatedTarget) &&
              event.relatedTarget.matches(":focus-visible"),
          )
        }
        onHoverStart={() => setHovered(true)}
        onHoverEnd={() => setHovered(false)}
        initial={false}
        animate={{ width: open ? 110 : 55, height: open ? 25 : 10 }}
        transition={{ duration: 0.2 }}
        className={mergeClassNames(
          "flex items-center justify-between overflow-hidden rounded-full border px-1",
          attention === "error"
            ? "border-red-500 bg-background"
            : attention === "answer"
              ? "border-teal bg-background"
              : flash
                ? "border-green-500 bg-background-surface-highlight"
                : idle
                  ? "border-gray-300 bg-background dark:border-gray-600"
                  : "border-gray-500 bg-background-surface-high",
        )}
      >
        {/* Hidden by its opacity, not its visibility: the buttons stay in the Tab order. */}
        <div className={mergeClassNames("flex w-full items-center justify-between", !open && "pointer-events-none opacity-0")}>
          <button
            type="button"
            className={barButton}
            aria-label={windowContext.minimized ? "Maximize" : "Minimize"}
            onClick={() => void toggleMinimized()}
          >
            {windowContext.minimized ? <Maximize2 /> : <Minus />}
          </button>
          {attention === null || !idle ? (
            <CompactLevelMeter
              state={recordingStatus === "recording" ? "active" : "inactive"}
              theme={windowContext.theme}
              audioData={audioData}
            />
          ) : (
            <button
              type="button"
              data-testid="bar-attention"
              className="no-drag flex min-w-0 items-center gap-1 rounded-full px-1 text-[10px] font-medium leading-none text-foreground [&_svg]:size-3 [&_svg]:shrink-0"
              aria-label={
                attention === "error"
                  ? t("Something failed: open the recorder to see it")
                  : t("An answer is on the clipboard: open the recorder to read it")
              }
              onClick={() => void toggleMinimized()}
            >
              {attention === "error" ? <TriangleAlert className="text-red-500" /> : <ClipboardCheck className="text-teal" />}
              <span className="truncate">{attention === "error" ? t("Error") : t("Answer")}</span>
            </button>
          )}
          <button
            type="button"
            className={barButton}
            aria-label={recordingStatus === "recording" ? "Pause" : "Record"}
            disabled={busy}
            onClick={() => void toggleRecording()}
          >
            {busy ? <LoaderCircle className="animate-spin" /> : recordingStatus === "recording" ? <Pause /> : <Play />}
          </button>
        </div>
      </motion.div>
    </div>
  );
}
