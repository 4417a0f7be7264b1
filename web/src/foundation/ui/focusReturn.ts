import { useRef } from "react";

// The button that opens the menu this element lies in, if it lies in one.
export function menuButtonOf(element: Element | null): HTMLElement | null {
  const labelledBy = element?.closest('[role="menu"]')?.getAttribute("aria-labelledby");
  return labelledBy ? document.getElementById(labelledBy) : null;
}

// The control a dialog opened from: the focused element, or, for an item of a menu
// (which closes as the dialog opens), the button that opened the menu.
function openerOf(element: Element | null): HTMLElement | null {
  const opener = menuButtonOf(element) ?? element;
  return opener instanceof HTMLElement && opener !== document.body ? opener : null;
}

type AutoFocusHandler = ((event: Event) => void) | undefined;

// Hands a closing dialog's focus back to the control that opened it, also when the
// dialog was opened from a menu item or by its caller rather than by its own trigger.
// The caller's own handlers run first and may take over.
export function useFocusReturn(onOpenAutoFocus: AutoFocusHandler, onCloseAutoFocus: AutoFocusHandler) {
  const opener = useRef<HTMLElement | null>(null);
  return {
    onOpenAutoFocus: (event: Event) => {
      opener.current = openerOf(document.activeElement);
      onOpenAutoFocus?.(event);
    },
    onCloseAutoFocus: (event: Event) => {
      onCloseAutoFocus?.(event);
      if (event.defaultPrevented || !opener.current?.isConnected) return;
      event.preventDefault();
      opener.current.focus();
    },
  };
}
