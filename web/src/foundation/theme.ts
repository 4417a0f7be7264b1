import { useEffect } from "react";
import type { InterfaceTheme } from "./state/types";

// Puts the scheme's class on the document's root element; a null theme keeps the
// class the document started with.
export function useDocumentTheme(theme: InterfaceTheme | null | undefined): void {
  useEffect(() => {
    if (!theme) return;
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    root.classList.add(theme.toLowerCase());
  }, [theme]);
}
