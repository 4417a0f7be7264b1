import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { watchProblems } from "./support/browser";
import { fileBrowser, outputDir } from "./support/fileBrowser";

const browser = fileBrowser({ bridge: false });

async function openGallery(theme: "light" | "dark") {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${inject("galleryUrl")}/gallery.html?theme=${theme}`);
  await page.getByRole("heading", { name: "Buttons", exact: true }).waitFor({ timeout: 10_000 });
  await page.evaluate(() => document.fonts.ready);
  return { page, problems };
}

// Opening animations run to their end before a screenshot.
const settled = (page: Page) =>
  page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));

// What the focused element shows: a ring (a box shadow), an outline or, for menu
// items, a background of their own.
const focusMark = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body) return null;
    const style = getComputedStyle(element);
    const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
    const ring = style.boxShadow !== "none";
    return {
      name: `${element.tagName.toLowerCase()} ${element.getAttribute("aria-label") ?? element.textContent?.trim().slice(0, 30) ?? ""}`,
      visible: outline || ring,
      background: style.backgroundColor,
    };
  });

describe.each(["light", "dark"] as const)("gallery in the %s scheme", (theme) => {
  it("draws the scheme's colours and leaves a screenshot", async () => {
    const { page, problems } = await openGallery(theme);
    const background = await page.evaluate(() => getComputedStyle(document.querySelector("main")!).backgroundColor);
    expect(background).toBe(theme === "light" ? "rgb(249, 250, 251)" : "rgb(17, 24, 39)");
    await page.screenshot({ path: join(outputDir, `gallery-${theme}.png`), fullPage: true });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the keyboard focus on every control that Tab reaches", async () => {
    const { page } = await openGallery(theme);
    const tabbable = await page.evaluate(
      () =>
        [...document.querySelectorAll<HTMLElement>("button, input, textarea, [tabindex]")].filter(
          (element) =>
            element.tabIndex >= 0 &&
            !(element as HTMLButtonElement).disabled &&
            getComputedStyle(element).visibility !== "hidden" &&
            element.getClientRects().length > 0,
        ).length,
    );
    const seen: { name: string; visible: boolean }[] = [];
    for (let i = 0; i < 80; i += 1) {
      await page.keyboard.press("Tab");
      const mark = await focusMark(page);
      if (mark === null) break;
      if (seen.some((entry) => entry.name === mark.name) && seen[0]?.name === mark.name) break;
      seen.push(mark);
    }
    expect(seen.length).toBeGreaterThanOrEqual(tabbable);
    expect(seen.filter((entry) => !entry.visible)).toEqual([]);
    await page.close();
  });

  it("marks the focused item of an open select and keeps the focus inside the dialog", async () => {
    const { page } = await openGallery(theme);
    const trigger = page.locator("#gallery-select");
    await trigger.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("listbox").waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "option");
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.activeElement?.textContent === "Headset");
    const item = await focusMark(page);
    expect(item?.name).toContain("Headset");
    expect(item?.background).not.toBe("rgba(0, 0, 0, 0)");
    await settled(page);
    await page.screenshot({ path: join(outputDir, `gallery-${theme}-select.png`) });
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Delete" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("alertdialog").waitFor();
    const inside: string[] = [];
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press("Tab");
      const mark = await focusMark(page);
      expect(mark?.visible).toBe(true);
      inside.push(mark?.name ?? "");
    }
    expect(new Set(inside)).toEqual(new Set(["button Cancel", "button Continue"]));
    await settled(page);
    await page.screenshot({ path: join(outputDir, `gallery-${theme}-dialog.png`) });
    await page.keyboard.press("Escape");
    await page.getByRole("alertdialog").waitFor({ state: "detached" });
    expect((await focusMark(page))?.name).toBe("button Delete");
    await page.close();
  });
});
