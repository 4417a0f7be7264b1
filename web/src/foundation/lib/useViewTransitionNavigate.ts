import { useCallback } from "react";
import { flushSync } from "react-dom";
import { useNavigate, type NavigateOptions, type To } from "react-router";

// Navigates inside a document view transition where the web view offers one.
export function useViewTransitionNavigate() {
  const navigate = useNavigate();
  return useCallback(
    (to: To, options?: NavigateOptions) => {
      const go = () => {
        void navigate(to, options);
      };
      if (typeof document.startViewTransition === "function") {
        document.startViewTransition(() => flushSync(go));
      } else {
        go();
      }
    },
    [navigate],
  );
}
