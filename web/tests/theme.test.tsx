// @vitest-environment jsdom
import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { InterfaceTheme } from "@/foundation/state";
import { useDocumentTheme } from "@/foundation/theme";

describe("useDocumentTheme", () => {
  it("leaves exactly one scheme class, and a null theme keeps the starting one", () => {
    const root = document.documentElement;
    root.className = "dark";
    const { rerender } = renderHook(({ theme }) => useDocumentTheme(theme), {
      initialProps: { theme: null as InterfaceTheme | null },
    });
    expect(root.className).toBe("dark");
    rerender({ theme: "Light" });
    expect([...root.classList]).toEqual(["light"]);
    rerender({ theme: "Dark" });
    expect([...root.classList]).toEqual(["dark"]);
    rerender({ theme: null });
    expect([...root.classList]).toEqual(["dark"]);
  });
});
