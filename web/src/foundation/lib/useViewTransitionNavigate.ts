import { useCallback } from "react";
import { flushSync } from "react-dom";
import { useNavigate, type NavigateOptions, type To } from "react-router";

// While a transition runs its pictures cover the page, so a click lands nowhere. The fade
// itself lasts 0.25 s; a loaded machine stretched the whole transition to seconds, so it is
// cut short once it has run a little longer than its fade.
const longestTransitionMs = 400;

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
        const transition = document.startViewTransition(() => flushSync(go));
        transition.ready.catch(ignoreSkip);
        const cut = window.setTimeout(() => transition.skipTransition(), longestTransitionMs);
        const uncut = () => window.clearTimeout(cut);
        transition.finished.then(uncut, uncut);
      } else {
        go();
      }
    },
    [navigate],
  );
}
