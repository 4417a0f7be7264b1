// The marker of a window-drag area: the shell's page script moves the window when
// the marked element itself (not a child) is pressed, and toggles maximisation on
// a double press.
export const dragRegion = { "data-drag-region": "" } as const;
