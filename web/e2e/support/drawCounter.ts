declare global {
  interface Window {
    __draws: number;
  }
}

// Counts the pictures the meters draw: each clears its canvas once for each. Runs in
// the page, as an init script or evaluated in it.
export function countDraws() {
  if (window.__draws !== undefined) return;
  window.__draws = 0;
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function (...args) {
    window.__draws += 1;
    return clear.apply(this, args);
  };
}
