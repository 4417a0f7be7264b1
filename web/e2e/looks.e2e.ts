import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { axeFindings } from "./support/axe";
import { fileBrowser } from "./support/fileBrowser";
import { defaultState, stateWith } from "./support/fixtures";
import { openPage, send } from "./support/session";
import { openSettingsPages, settled, shoot } from "./support/settingsPages";

// What the pages look like where a text could be cut, a colour unreadable or a space
// left empty: each checked on the drawn page by its boxes or by axe.
const browser = fileBrowser();

// Whether an element's text fits its box, neither cut at the side nor below.
const fits = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((elements) => elements.map((e) => e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight));

const entry = {
  id: "h1",
  title: "Shopping",
  persona_name: "Assistant",
  model_name: "gpt-4.1-mini",
  conversation: [{ role: "user", content: [{ type: "text", text: "Milk" }], created_at: "2026-12-15T09:05:00Z" }],
  created_at: "2026-12-15T09:05:00Z",
};
const polish = (change: (state: typeof defaultState) => void = () => {}) =>
  stateWith((state) => {
    state.interface_language = "pl";
    change(state);
  });

describe("the settings window", () => {
  it("shows the server types' descriptions whole in the Add Tool form at the window's default size", async () => {
    const { page } = await openSettingsPages(browser.context, "/tools/add", stateWith());
    await page.getByTestId("tool-type-description").first().waitFor({ timeout: 10_000 });
    expect(await fits(page, '[data-testid="tool-type-description"]')).toEqual([true, true]);
    await page.close();
  });

  it("draws Delete in the tool menu readable in either theme", async () => {
    for (const theme of ["Dark", "Light"]) {
      const state = stateWith((s) => {
        s.recording_window_context.theme = theme;
        s.mcp_context.server_configs = [
          {
            id: "t1",
            name: "Files",
            key: "files",
            description: "",
            kind: { External: { url: "http://127.0.0.1:9/sse" } },
            enabled: false,
            state: "Disabled",
          },
        ];
      });
      const { page } = await openSettingsPages(browser.context, "/tools", state);
      await page.getByTestId("tool-card").getByRole("button", { name: "Settings" }).click();
      await page.getByRole("menuitem", { name: "Delete" }).waitFor();
      await settled(page);
      await shoot(page, `tool-menu-${theme.toLowerCase()}`);
      expect(await axeFindings(page, { within: "[role=menu]", rules: ["color-contrast"] }), theme).toEqual([]);
      await page.close();
    }
  });

  it("shows Polish texts where the Polish tables have them, and the whole Wszystkie chip", async () => {
    const state = polish((s) => {
      s.history_context.history = [entry];
      s.update_context.state = "NoUpdateAvailable";
    });
    const { page } = await openSettingsPages(browser.context, "/dictionary", state);
    const sidebar = page.locator("aside");
    await page.getByText("Własny słownik").waitFor({ timeout: 10_000 });
    for (const text of ["Narzędzia (eksperymentalne)", "Słownik", "Sprawdź aktualizacje"])
      await sidebar.getByText(text, { exact: true }).waitFor();
    await page.getByPlaceholder("Termin...").waitFor();
    await page.evaluate(() => (window.location.hash = "#/history"));
    await page.getByText("Wiadomości", { exact: true }).waitFor({ timeout: 10_000 });
    expect(await page.getByTestId("all-personas").textContent()).toBe("Wszystkie");
    expect(await fits(page, '[data-testid="all-personas"]')).toEqual([true]);
    await shoot(page, "history-polish");
    await page.evaluate(() => (window.location.hash = "#/models"));
    await page.getByText("Szybkość").first().waitFor({ timeout: 10_000 });
    await page.getByText("Inteligencja").first().waitFor();
    await page.evaluate(() => (window.location.hash = "#/"));
    await page.getByText("Zarządzanie oknem").waitFor({ timeout: 10_000 });
    await page.getByText("Naucz się maksymalizować", { exact: false }).waitFor();
    await page.close();
  });
});

describe("the onboarding window", () => {
  const openAt = async (route: string, state: unknown = defaultState) => {
    const { page } = await openPage(browser.context, `${inject("pagesUrl")}/onboarding.html#${route}`);
    await page.setViewportSize({ width: 1200, height: 700 });
    await send(page, { FullState: state });
    return page;
  };

  it("fills its column with the language list, leaving no large empty area above the footer", async () => {
    const page = await openAt("/transcription-language");
    await page.getByTestId("language-list").waitFor({ timeout: 10_000 });
    await page.waitForTimeout(1_000);
    const gap = await page.evaluate(() => {
      const list = document.querySelector('[data-testid="language-list"]')!.getBoundingClientRect();
      const footer = document.querySelector("footer")!.getBoundingClientRect();
      return footer.top - list.bottom;
    });
    expect(gap).toBeLessThan(80);
    await page.close();
  });

  it("shows the last page's shortcut as key caps, and the permissions page both permissions it names", async () => {
    let page = await openAt("/onboarding-finished");
    const card = page.getByText("Maximize recording window by pressing", { exact: false });
    await card.waitFor({ timeout: 10_000 });
    expect(await card.textContent()).not.toContain("Control,M");
    expect(await card.locator("kbd").count()).toBe(2);
    await page.close();

    page = await openAt(
      "/permissions",
      stateWith((s) => (s.permissions_context = { accessibility: false, microphone: true })),
    );
    const rows = page.getByTestId("permission");
    await rows.first().waitFor({ timeout: 10_000 });
    expect(await rows.count()).toBe(2);
    expect(await rows.nth(0).textContent()).toContain("Microphone Access");
    expect(await rows.nth(0).textContent()).toContain("Granted");
    expect(await rows.nth(1).textContent()).toContain("Grant Access");
    await page.close();
  });
});

describe("the recorder window", () => {
  it("does not show the connection as lost before the first check has answered", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => window.__mockIpc.setAnswer("check_online", { pending: true }));
    await page.goto(`${inject("pagesUrl")}/recorder.html`);
    const connection = page.getByTestId("connection");
    await connection.waitFor({ timeout: 10_000 });
    await page.waitForTimeout(500);
    expect(await connection.getAttribute("data-online")).toBe("unknown");
    expect(await connection.locator("svg").getAttribute("class")).not.toContain("text-red-500");
    expect(await connection.getAttribute("title")).toBe("Checking the connection...");
    await page.close();
  });
});
