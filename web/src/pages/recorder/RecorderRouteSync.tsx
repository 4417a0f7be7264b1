import { useEffectEvent, useLayoutEffect } from "react";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { useAppSelector } from "@/foundation/state";
import { initialWindowContext, windowMode } from "./windowState";

// Follows the view the back end wants: a closed window keeps its route.
export function RecorderRouteSync() {
  const navigate = useViewTransitionNavigate();
  const context = useAppSelector((state) => state?.recording_window_context ?? initialWindowContext);
  const mode = windowMode(context);
  const { minimized } = context;
  // Only a change of what the back end wants moves the page, not a new navigate.
  const follow = useEffectEvent((to: string) => navigate(to));
  useLayoutEffect(() => {
    if (mode === null) return;
    if (minimized && mode !== "Persona") follow("/minimized");
    else follow(mode === "Persona" ? "/personas" : "/");
  }, [mode, minimized]);
  return null;
}
