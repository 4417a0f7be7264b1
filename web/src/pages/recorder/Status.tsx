import { AnimatePresence, motion } from "motion/react";
import { useEffect, useState } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { useAppSelector, useConversationContext, type RecordingStatus } from "@/foundation/state";
import { useShine } from "./shine";

export const isBusy = (status: RecordingStatus) => status === "transcribing" || status === "transforming";

export function StatusDot({ status }: { status: RecordingStatus }) {
  const colour = status === "recording" ? "bg-red-500" : status === "idle" ? "bg-green-500" : "bg-blue-500";
  return (
    <span className="relative flex h-1.5 w-1.5" data-testid="status-dot" data-status={status}>
      {status !== "idle" && (
        <span className={mergeClassNames("absolute inline-flex h-full w-full animate-ping rounded-full opacity-75", colour)} />
      )}
      <span className={mergeClassNames("relative inline-flex h-1.5 w-1.5 rounded-full", colour)} />
    </span>
  );
}

function AnimatedDots() {
  const [count, setCount] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setCount((value) => (value + 1) % 4), 200);
    return () => clearInterval(timer);
  }, []);
  return (
    <span className="inline-flex w-3" aria-hidden>
      {Array.from({ length: count }, (_, i) => (
        <motion.span key={i} initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ duration: 0.1 }}>
          .
        </motion.span>
      ))}
    </span>
  );
}

// What the dictation is doing, in words; empty while it does nothing.
function useStatusText(): string {
  const { recordingStatus } = useConversationContext();
  const model = useAppSelector((state) => state?.conversation_model);
  switch (recordingStatus) {
    case "recording":
      return "Listening";
    case "transcribing":
      return "Hmm";
    case "transforming":
      return model ? `Using ${model}` : "Generating";
    case "idle":
      return "";
  }
}

// The status as a screen reader hears it: a live region that is always there, so
// each change is announced, not only the ones that create the indicator.
export function StatusAnnouncement() {
  return (
    <span role="status" className="sr-only" data-testid="status-announcement">
      {useStatusText()}
    </span>
  );
}

// What the dictation is doing, while it does anything.
export function StatusIndicator() {
  const shine = useShine(800, 1000);
  const text = useStatusText();
  return (
    <span className="flex items-center text-xs" data-testid="status-indicator">
      <AnimatePresence mode="popLayout" initial={false}>
        <motion.span
          key={text}
          ref={shine}
          className="text-shine max-w-[180px] truncate"
          initial={{ opacity: 0, y: 3, filter: "blur(2px)" }}
          animate={{ opacity: 1, y: 0, filter: "blur(0px)" }}
          exit={{ opacity: 0, y: -3, filter: "blur(2px)" }}
          transition={{ duration: 0.2 }}
        >
          {text}
        </motion.span>
      </AnimatePresence>
      <AnimatedDots />
    </span>
  );
}
