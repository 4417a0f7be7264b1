import { describe, expect, it } from "vitest";
import { fileBrowser } from "./support/fileBrowser";
import { everything, remote, servers } from "./support/fixtures";
import { send } from "./support/session";
import {
  eventsNamed,
  expectToast,
  openSettingsPages,
  settled,
  shoot,
  uncoveredAtEnd,
  waitForEvent,
  waitForRoute,
} from "./support/settingsPages";

const browser = fileBrowser();

describe("tool server pages", () => {
  it("lists the servers with their states, filters and searches them", async () => {
    const { page, problems } = await openSettingsPages(browser.context, "/tools", servers());
    const cards = page.getByTestId("tool-card");
    await cards.first().waitFor();
    expect(await cards.count()).toBe(2);
    expect(await cards.nth(0).textContent()).toContain("Key: everything");
    expect(await cards.nth(1).textContent()).toContain("No description available");
    // The failure's reason is read out, and shown when the badge is reached by keyboard.
    const badge = cards.nth(1).getByTestId("tool-state");
    expect(await badge.getAttribute("aria-label")).toBe(`Error: ${remote.error}`);
    await badge.focus();
    await page.getByRole("tooltip").filter({ hasText: remote.error }).waitFor();
    await badge.blur();
    await settled(page);
    await shoot(page, "tools-list");

    const table: [string, string, number][] = [
      ["External", "", 1],
      ["Enabled", "", 1],
      ["Local", "", 1],
      ["All", "REMOTE", 1],
      ["All", "files_", 0],
      ["All", "", 2],
    ];
    for (const [filter, search, count] of table) {
      await page.getByRole("button", { name: filter, exact: true }).click();
      await page.getByPlaceholder("Search...").fill(search);
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="tool-card"]').length === n, count);
    }
    await page.getByPlaceholder("Search...").fill("nothing like it");
    await page.getByText("No tools configured").waitFor();
    expect(problems).toEqual([]);
  });

  it("locks a starting server's controls and follows the state, not the click", async () => {
    const { page } = await openSettingsPages(browser.context, "/tools", servers());
    const card = page.getByTestId("tool-card").nth(1);
    const toggle = card.getByRole("switch");
    await toggle.click();
    await waitForEvent(page, "ActionEnableTool");
    expect(await eventsNamed(page, "ActionEnableTool")).toEqual([remote.id]);
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    await send(page, { Patch: [{ op: "replace", path: "/mcp_context/server_configs/1/state", value: "Starting" }] });
    await card.getByText("Starting...").waitFor();
    expect(await toggle.isDisabled()).toBe(true);
    expect(await card.getByRole("button", { name: "Settings" }).isDisabled()).toBe(true);
    await shoot(page, "tools-starting");
    await send(page, {
      Patch: [
        { op: "replace", path: "/mcp_context/server_configs/1/state", value: "Enabled" },
        { op: "replace", path: "/mcp_context/server_configs/1/enabled", value: true },
      ],
    });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tool-state"]').length === 0);
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    await waitForEvent(page, "ActionDisableTool");
    expect(await eventsNamed(page, "ActionDisableTool")).toEqual([remote.id]);
  });

  it("deletes a server only after the confirmation", async () => {
    const { page } = await openSettingsPages(browser.context, "/tools", servers());
    const openDelete = async () => {
      await page.getByTestId("tool-card").first().getByRole("button", { name: "Settings" }).click();
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await page.getByRole("alertdialog").waitFor();
    };
    await openDelete();
    await settled(page);
    await shoot(page, "tools-delete-confirmation");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("alertdialog").waitFor({ state: "detached" });
    expect(await eventsNamed(page, "ActionDeleteTool")).toEqual([]);
    await openDelete();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await waitForEvent(page, "ActionDeleteTool");
    expect(await eventsNamed(page, "ActionDeleteTool")).toEqual([everything.id]);
    // The body takes clicks again once the confirmation has gone.
    await page.waitForFunction(() => document.body.style.pointerEvents === "");
  });

  it("adds a local server: key from the name, checks in order, variables by row", async () => {
    const { page, problems } = await openSettingsPages(browser.context, "/tools", servers());
    await page.getByRole("link", { name: "Add Tool" }).click();
    await waitForRoute(page, "/tools/add");
    const save = page.getByRole("button", { name: "Save" });
    await save.click();
    await expectToast(page, "Tool key is required");

    await page.getByLabel("Name").first().fill("My Files Server");
    expect(await page.locator("#tool-key").inputValue()).toBe("my_files_server");
    await page.locator("#tool-key").fill("bad--key");
    await save.click();
    await expectToast(page, "A tool key holds up to 61 letters");
    await page.locator("#tool-key").fill("everything");
    await save.click();
    await expectToast(page, "Tool command is required");
    await page.getByLabel("Command").fill("npx -y @modelcontextprotocol/server-filesystem /tmp");
    await save.click();
    await expectToast(page, "Tool already exists");
    expect(await eventsNamed(page, "ActionAddTool")).toEqual([]);
    // A key that differs only in letter case is taken.
    await page.locator("#tool-key").fill("Everything");

    for (const [name, value] of [
      ["ROOT", "/tmp"],
      ["", "dropped"],
      ["ROOT", "/srv"],
      ["DEBUG", "1"],
    ]) {
      await page.getByRole("button", { name: "Add Variable" }).click();
      const row = page.getByTestId("env-row").last();
      await row.getByPlaceholder("Name").fill(name!);
      await row.getByPlaceholder("Value").fill(value!);
    }
    await page.getByTestId("env-row").nth(3).getByRole("button", { name: "Delete" }).click();
    await settled(page);
    await shoot(page, "tools-add-local");
    await save.click();
    await waitForRoute(page, "/tools");
    const [added] = await eventsNamed(page, "ActionAddTool");
    expect(added).toMatchObject({
      name: "My Files Server",
      key: "Everything",
      description: "",
      kind: { Local: { command: "npx -y @modelcontextprotocol/server-filesystem /tmp", env_vars: { ROOT: "/srv" } } },
      enabled: false,
      state: "Disabled",
    });
    expect(added!.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(problems).toEqual([]);
  });

  it("scrolls the whole form, its last variable row included, clear of the footer in a 670-pixel window", async () => {
    const { page } = await openSettingsPages(browser.context, "/tools/add", servers());
    await page.setViewportSize({ width: 1000, height: 670 });
    const cases: [number, () => ReturnType<typeof page.getByText>][] = [
      [0, () => page.getByText("No environment variables", { exact: true })],
      [5, () => page.getByTestId("env-row").last().getByPlaceholder("Value")],
    ];
    for (const [rows, last] of cases) {
      for (let i = 0; i < rows; i++) await page.getByRole("button", { name: "Add Variable" }).click();
      await last().waitFor({ timeout: 30_000 });
      expect(await uncoveredAtEnd(last()), `${rows} rows`).toBe(true);
    }
    await shoot(page, "tools-add-scrolled-to-end");
    await page.close();
  });

  it("adds an external server; switching the type drops what the other held", async () => {
    const { page } = await openSettingsPages(browser.context, "/tools/add", servers());
    await page.getByLabel("Command").fill("npx something");
    await page.getByText("External Server (SSE)").click();
    await page.getByText("Local Server").first().click();
    expect(await page.getByLabel("Command").inputValue()).toBe("");
    await page.getByText("External Server (SSE)").click();
    await page.getByLabel("Name").first().fill("!!!");
    await page.getByLabel("Server URL (SSE)").press("Enter");
    await expectToast(page, "Tool key is required");
    await page.getByLabel("Name").first().fill("Search Äpi");
    await page.getByLabel("Server URL (SSE)").press("Enter");
    await expectToast(page, "Tool URL is required");
    await page.getByLabel("Server URL (SSE)").fill("http://127.0.0.1:9/sse");
    await settled(page);
    await shoot(page, "tools-add-external");
    await page.getByLabel("Server URL (SSE)").press("Enter");
    await waitForRoute(page, "/tools");
    expect(await eventsNamed(page, "ActionAddTool")).toMatchObject([
      { name: "Search Äpi", key: "search_pi", kind: { External: { url: "http://127.0.0.1:9/sse" } } },
    ]);
  });

  // A click lands nowhere while a view transition runs (its pictures cover the page), and a
  // loaded machine stretched the fade after Save to seconds: it ends within its own length.
  it("ends the fade after Save within its own length, so that the next click reaches the list", async () => {
    const { page, problems } = await openSettingsPages(browser.context, "/tools/add", servers());
    await page.addStyleTag({ content: "::view-transition-group(*) { animation-duration: 30s !important; }" });
    await page.getByLabel("Name").first().fill("Files");
    await page.getByLabel("Command").fill("npx something");
    await page.getByRole("button", { name: "Save" }).click();
    await waitForRoute(page, "/tools");
    await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"), undefined, {
      timeout: 5_000,
    });
    const add = await page.getByRole("link", { name: "Add Tool" }).boundingBox();
    await page.mouse.click(add!.x + add!.width / 2, add!.y + add!.height / 2);
    await waitForRoute(page, "/tools/add");
    // The transition cut short is no error.
    expect(problems).toEqual([]);
  });

  it("edits a server with its stored variables masked, and leaves for a missing id", async () => {
    const { page } = await openSettingsPages(browser.context, "/tools", servers());
    await page.getByTestId("tool-card").first().getByRole("button", { name: "Settings" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    await waitForRoute(page, `/tools/edit/${everything.id}`);
    const rows = page.getByTestId("env-row");
    await rows.first().waitFor();
    expect(await rows.count()).toBe(2);
    expect(await rows.nth(0).getByPlaceholder("Name").inputValue()).toBe("API-TOKEN");
    expect(await rows.nth(0).getByPlaceholder("Value").getAttribute("type")).toBe("password");
    await page.getByRole("button", { name: "Add Variable" }).click();
    expect(await rows.nth(2).getByPlaceholder("Value").getAttribute("type")).toBe("text");
    await rows.nth(2).getByPlaceholder("Name").fill("EXTRA");
    await rows.nth(2).getByPlaceholder("Value").fill("shown while typed");
    await rows.nth(0).getByPlaceholder("Name").fill("API_TOKEN");
    expect(await rows.nth(0).getByPlaceholder("Name").inputValue()).toBe("API_TOKEN");
    await page.getByLabel("Name").first().fill("Everything Else");
    expect(await page.locator("#tool-key").inputValue()).toBe("everything_else");
    await settled(page);
    await shoot(page, "tools-edit");
    await page.getByRole("button", { name: "Save" }).click();
    await waitForRoute(page, "/tools");
    expect(await eventsNamed(page, "ActionUpdateTool")).toEqual([
      {
        ...everything,
        name: "Everything Else",
        key: "everything_else",
        kind: {
          Local: {
            command: everything.kind.Local.command,
            env_vars: { API_TOKEN: "s3cret", LOG_LEVEL: "debug", EXTRA: "shown while typed" },
          },
        },
        enabled: false,
        state: "Disabled",
      },
    ]);

    await page.evaluate(() => (window.location.hash = "#/tools/edit/no-such-server"));
    await waitForRoute(page, "/tools");
  });
});
