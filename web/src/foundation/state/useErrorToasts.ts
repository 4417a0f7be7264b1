import { useEffect, useRef } from "react";
import { showErrorToast } from "../ui/Toast";
import type { AppError } from "./types";

// Shows each error of the list once, by its id, then hands it to onShown (which
// sends ActionRemoveError). Keyed on the ids rather than the count, so an error
// that replaces another in the same patch is still shown.
export function useErrorToasts(errors: AppError[] = [], onShown?: (error: AppError) => void): void {
  const shown = useRef(new Set<string>());
  const latestOnShown = useRef(onShown);
  latestOnShown.current = onShown;
  const ids = errors.map((error) => error.id).join("\n");
  const latestErrors = useRef(errors);
  latestErrors.current = errors;
  useEffect(() => {
    for (const error of latestErrors.current) {
      if (shown.current.has(error.id)) continue;
      shown.current.add(error.id);
      showErrorToast(error.message);
      latestOnShown.current?.(error);
    }
  }, [ids]);
}
