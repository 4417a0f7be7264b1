// @vitest-environment jsdom
import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AppError } from "@/foundation/state";

const shown = vi.hoisted(() => [] as string[]);
vi.mock("@/foundation/ui/Toast", () => ({ showErrorToast: (text: string) => shown.push(text) }));

const { useErrorToasts } = await import("@/foundation/state/useErrorToasts");

const error = (id: string): AppError => ({ id, message: `message ${id}`, timestamp: "2025-01-01T00:00:00Z" });

describe("useErrorToasts", () => {
  it("shows each error once by its id and hands it to onShown", () => {
    shown.length = 0;
    const onShown = vi.fn();
    const { rerender } = renderHook(({ errors }) => useErrorToasts(errors, onShown), {
      initialProps: { errors: [error("a"), error("b")] },
    });
    expect(shown).toEqual(["message a", "message b"]);
    // The same count, but one error replaced by another in one patch.
    rerender({ errors: [error("a"), error("c")] });
    // Removal of a shown error, and the list coming back with it, shows nothing new.
    rerender({ errors: [error("c")] });
    rerender({ errors: [error("a"), error("c")] });
    rerender({ errors: [] });
    expect(shown).toEqual(["message a", "message b", "message c"]);
    expect(onShown.mock.calls.map(([e]) => (e as AppError).id)).toEqual(["a", "b", "c"]);
  });

  it("takes no errors when none are given", () => {
    shown.length = 0;
    renderHook(() => useErrorToasts(undefined, vi.fn()));
    expect(shown).toEqual([]);
  });
});
