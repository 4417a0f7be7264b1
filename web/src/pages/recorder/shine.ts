import { useCallback } from "react";

// A light band sweeping across a text (styled `text-shine`) in `sweepMs`, linearly,
// then nothing for `pauseMs`, over and over. Each sweep is a short animation of its
// own that a timer starts: an endless animation held still through its pause would
// still run, and repaint, every frame. Use the result as the element's ref.
export function useShine(sweepMs: number, pauseMs: number) {
  return useCallback(
    (element: HTMLElement | null) => {
      // Without the Web Animations interface (a test's document model) the text rests.
      if (!element || typeof element.animate !== "function") return;
      let timer = 0;
      let sweep: Animation | undefined;
      const start = () => {
        sweep = element.animate([{ backgroundPosition: "100% 0" }, { backgroundPosition: "0% 0" }], {
          duration: sweepMs,
          easing: "linear",
        });
        timer = window.setTimeout(start, sweepMs + pauseMs);
      };
      start();
      return () => {
        window.clearTimeout(timer);
        sweep?.cancel();
      };
    },
    [sweepMs, pauseMs],
  );
}
