import type { AppStateContext, RecordingWindowMode } from "@/foundation/state";

// Until the first state arrives the window is taken as closed, expanded and dark.
export const initialWindowContext: AppStateContext["recording_window_context"] = {
  state: "Closed",
  minimized: false,
  minimized_position: null,
  maximized_position: null,
  theme: "Dark",
};

export function windowMode(context: AppStateContext["recording_window_context"]): RecordingWindowMode | null {
  const state: unknown = context.state;
  if (typeof state !== "object" || state === null || !("Open" in state)) return null;
  return (state as { Open: RecordingWindowMode }).Open;
}

// The expanded frame, or the compact bar: compact only when minimized outside the
// persona picker.
export const showsFullFrame = (context: AppStateContext["recording_window_context"]) =>
  !context.minimized || windowMode(context) === "Persona";
