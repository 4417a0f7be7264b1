import { useLayoutEffect } from "react";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { useAppState } from "@/foundation/state";
import { initialWindowContext, windowMode } from "./windowState";

// Follows the view the back end wants: a closed window keeps its route.
export function RecorderRouteSync() {
  const { state } = useAppState();
  const navigate = useViewTransitionNavigate();
  const context = state?.context.recording_window_context ?? initialWindowContext;
  const stateText = JSON.stringify(context.state);
  const { minimized } = context;
  useLayoutEffect(() => {
    const mode = windowMode(context);
    if (mode === null) return;
    if (minimized && mode !== "Persona") navigate("/minimized");
    else navigate(mode === "Persona" ? "/personas" : "/");
  }, [stateText, minimized]);
  return null;
}
