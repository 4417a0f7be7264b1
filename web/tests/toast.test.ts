import { describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => [] as [string, string, unknown][]);
vi.mock("sonner", () => ({
  toast: {
    success: (title: string, options?: unknown) => calls.push(["success", title, options]),
    error: (title: string, options?: unknown) => calls.push(["error", title, options]),
  },
  Toaster: () => null,
}));

const { showErrorToast, showSuccessToast } = await import("@/foundation/ui/Toast");

describe("toasts", () => {
  it("show a text as the title without a Close action, an object with one", () => {
    calls.length = 0;
    showErrorToast("Broken");
    showErrorToast({ description: "details" });
    showSuccessToast({ title: "Saved", duration: 500 });
    showSuccessToast({ action: { label: "Undo", onClick: () => {} } });
    expect(calls.map(([kind, title]) => [kind, title])).toEqual([
      ["error", "Broken"],
      ["error", "Error"],
      ["success", "Saved"],
      ["success", "Success"],
    ]);
    expect(calls[0]?.[2]).toBeUndefined();
    expect(calls[1]?.[2]).toMatchObject({ description: "details", action: { label: "Close" } });
    expect(calls[2]?.[2]).toMatchObject({ duration: 500, action: { label: "Close" } });
    expect(calls[2]?.[2]).not.toHaveProperty("title");
    expect(calls[3]?.[2]).toMatchObject({ action: { label: "Undo" } });
  });
});
