// A menu item that opens a dialog can leave the primitives' pointer-events lock on
// the body; it is cleared shortly after the confirmation closes.
export function releaseBodyPointerEvents(): void {
  window.setTimeout(() => {
    document.body.style.pointerEvents = "";
  }, 200);
}
