import { LoaderCircle, Maximize2, Minus, Pause, Play } from "lucide-react";
import { motion } from "motion/react";
import { useEffect, useRef, useState } from "react";
import { dragRegion } from "@/foundation/dragRegion";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector, useConversationContext, type RecordingStatus } from "@/foundation/state";
import { useAudioDataContext } from "./audio/AudioDataProvider";
import { CompactLevelMeter } from "./audio/CompactLevelMeter";
import { isBusy } from "./Status";

const flashMs = 1000;

// True for a second after the status comes back to idle from anything else; not
// when the page first shows an idle status, and never once the status has left
// idle again (a recording started within that second ends the flash).
function useFinishedFlash(status: RecordingStatus): boolean {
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
  return flash && status === "idle";
}

const barButton = "no-drag flex h-5 w-5 shrink-0 items-center justify-center rounded-full text-foreground disabled:opacity-50 [&_svg]:size-3";

// The compact window: a small pill that opens while dictating or under the pointer.
export function MinimizedBar() {
  const { toggleMinimized, toggleRecording } = appActions;
  const windowContext = useAppSelector((state) => state?.recording_window_context ?? null);
  const { recordingStatus } = useConversationContext();
  const { audioData } = useAudioDataContext();
  const [hovered, setHovered] = useState(false);
  const flash = useFinishedFlash(recordingStatus);
  if (windowContext === null) return null;
  const idle = recordingStatus === "idle";
  const open = hovered || !idle;
  const busy = isBusy(recordingStatus);
  return (
    <div className="flex h-screen w-screen justify-center">
      <motion.div
        {...dragRegion}
        data-testid="minimized-bar"
        data-open={open}
        data-flash={flash}
        onHoverStart={() => setHovered(true)}
        onHoverEnd={() => setHovered(false)}
        initial={false}
        animate={{ width: open ? 110 : 55, height: open ? 25 : 10 }}
        transition={{ duration: 0.2 }}
        className={mergeClassNames(
          "flex items-center justify-between overflow-hidden rounded-full border px-1",
          flash
            ? "border-green-500 bg-background-surface-highlight"
            : idle
              ? "border-gray-300 bg-background dark:border-gray-600"
              : "border-gray-500 bg-background-surface-high",
        )}
      >
        <div className={mergeClassNames("flex w-full items-center justify-between", !open && "pointer-events-none invisible")}>
          <button type="button" className={barButton} aria-label={windowContext.minimized ? "Maximize" : "Minimize"} onClick={() => void toggleMinimized()}>
            {windowContext.minimized ? <Maximize2 /> : <Minus />}
          </button>
          <CompactLevelMeter state={recordingStatus === "recording" ? "active" : "inactive"} theme={windowContext.theme} audioData={audioData} />
          <button type="button" className={barButton} aria-label={recordingStatus === "recording" ? "Pause" : "Record"} disabled={busy} onClick={() => void toggleRecording()}>
            {busy ? <LoaderCircle className="animate-spin" /> : recordingStatus === "recording" ? <Pause /> : <Play />}
          </button>
        </div>
      </motion.div>
    </div>
  );
}
