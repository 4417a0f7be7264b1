// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { MemoryRouter, useLocation } from "react-router";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { Button } from "@/foundation/ui/Button";
import { SearchInput } from "@/foundation/ui/SearchInput";
import { ShortcutKeys } from "@/foundation/ui/Blocks";

describe("mergeClassNames", () => {
  it.each([
    [["px-4", "px-2"], "px-2"],
    [["p-4", { "text-sm": true, hidden: false }], "p-4 text-sm"],
    [["bg-primary hover:bg-primary/90", "bg-red-500"], "hover:bg-primary/90 bg-red-500"],
    [["text-sm text-primary-foreground", "text-xs"], "text-primary-foreground text-xs"],
    [["rounded-full", ["h-10", null, undefined, "h-6"]], "rounded-full h-6"],
  ])("merges %j into %s", (inputs, merged) => {
    expect(mergeClassNames(...(inputs as Parameters<typeof mergeClassNames>))).toBe(merged);
  });
});

describe("Button", () => {
  it("lets the caller's classes win but keeps w-full for fullWidth", () => {
    render(
      <Button fullWidth className="w-1/2 px-8" variant="outline" size="sm">
        wide
      </Button>,
    );
    const classes = screen.getByRole("button", { name: "wide" }).className.split(" ");
    expect(classes).toContain("w-full");
    expect(classes).not.toContain("w-1/2");
    expect(classes).toContain("px-8");
    expect(classes).not.toContain("px-3");
    expect(classes).toContain("border-input");
  });

  it("puts its classes on its single child with asChild", () => {
    render(
      <Button asChild variant="link">
        <a href="#x">link</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "link" });
    expect(link.className).toContain("text-primary");
    expect(screen.queryByRole("button")).toBeNull();
  });
});

describe("SearchInput", () => {
  it("clearing calls onClear, empties the text and focuses the input, without onChange", async () => {
    const onClear = vi.fn();
    const onChange = vi.fn();
    render(<SearchInput placeholder="Search..." onClear={onClear} onChange={onChange} />);
    const input = screen.getByPlaceholderText<HTMLInputElement>("Search...");
    await userEvent.type(input, "abc");
    onChange.mockClear();
    await userEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(onClear).toHaveBeenCalledOnce();
    expect(onChange).not.toHaveBeenCalled();
    expect(input.value).toBe("");
    expect(input).toHaveFocus();
  });
});

describe("ShortcutKeys", () => {
  it("shows each key as a key cap, or through renderShortcut", () => {
    const { container, rerender } = render(<ShortcutKeys shortcuts={["Control", "KeyK"]} />);
    expect([...container.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["ctrl", "K"]);
    rerender(<ShortcutKeys shortcuts={["Control", "KeyK"]} renderShortcut={(key) => <b>{key}</b>} />);
    expect([...container.querySelectorAll("b")].map((k) => k.textContent)).toEqual(["Control", "KeyK"]);
  });
});

describe("useViewTransitionNavigate", () => {
  function Where() {
    const navigate = useViewTransitionNavigate();
    const location = useLocation();
    return (
      <button type="button" onClick={() => navigate("/personas", { state: { from: "test" } })}>
        {location.pathname} {JSON.stringify(location.state)}
      </button>
    );
  }

  it.each([true, false])("navigates, inside a view transition when offered: %s", async (offered) => {
    // Shaped as the web view's transition: its promises settle once the update ran.
    const startViewTransition = vi.fn((update: () => void) => {
      update();
      return { ready: Promise.resolve(), finished: Promise.resolve(), updateCallbackDone: Promise.resolve() };
    });
    Object.defineProperty(document, "startViewTransition", {
      value: offered ? startViewTransition : undefined,
      configurable: true,
    });
    render(
      <MemoryRouter>
        <Where />
      </MemoryRouter>,
    );
    await userEvent.click(screen.getByRole("button"));
    expect(screen.getByRole("button")).toHaveTextContent('/personas {"from":"test"}');
    expect(startViewTransition).toHaveBeenCalledTimes(offered ? 1 : 0);
  });
});
