import { useCallback } from "react";
import { flushSync } from "react-dom";
import { useNavigate, type NavigateOptions, type To } from "react-router";

// A transition cut off by the next one, or by a hidden page, is skipped: the view
// still changes, only without the animation, so that is no error. Anything else the
// transition meets stays an unhandled rejection for the crash reporter.
function ignoreSkip(reason: unknown) {
  if (reason instanceof DOMException && reason.name === "AbortError") return;
  throw reason;
}

// Navigates inside a document view transition where the web view offers one.
export function useViewTransitionNavigate() {
  const navigate = useNavigate();
  return useCallback(
    (to: To, options?: NavigateOptions) => {
      const go = () => {
        void navigate(to, options);
      };
      if (typeof document.startViewTransition === "function") {
        document.startViewTransition(() => flushSync(go)).ready.catch(ignoreSkip);
      } else {
        go();
      }
    },
    [navigate],
  );
}
