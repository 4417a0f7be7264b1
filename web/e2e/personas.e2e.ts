import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { answerVersion, fileBrowser } from "./support/fileBrowser";
import { personasState } from "./support/fixtures";
import { send } from "./support/session";
import { eventsNamed, expectToast, openSettingsPages, settled, shoot, waitForEvent, waitForRoute } from "./support/settingsPages";

const browser = fileBrowser({ scripts: [answerVersion] });

const ids = personasState().personas_context.personas.map((persona: { id: string }) => persona.id);

const openPersonas = (route: string, state: unknown = personasState()) => openSettingsPages(browser.context, route, state);
const waitForCards = (page: Page, names: string[]) =>
  page.waitForFunction(
    (expected) =>
      JSON.stringify([...document.querySelectorAll("[data-testid=persona-card] span.font-bold")].map((e) => e.textContent)) ===
      JSON.stringify(expected),
    names,
    { timeout: 30_000 },
  );
const card = (page: Page, name: string) => page.getByTestId("persona-card").filter({ has: page.getByText(name, { exact: true }) });

describe("the persona list", () => {
  let page: Page;
  let problems: string[];
  beforeAll(async () => {
    ({ page, problems } = await openPersonas("/personas"));
    await waitForCards(page, ["Translator", "Assistant", "Email", "Note"]);
  });

  it("shows each card's glyph, paste mark, summary and voice command", async () => {
    await settled(page);
    await shoot(page, "personas-list");
    const glyphs = await page
      .getByTestId("persona-card")
      .locator("svg[data-icon]")
      .evaluateAll((all) => all.map((e) => e.getAttribute("data-icon")));
    expect(glyphs).toEqual(["globe", "sparkle", "sparkle", "book"]);
    expect(await card(page, "Translator").getByTestId("paste-on-finish").count()).toBe(1);
    expect(await card(page, "Assistant").getByTestId("paste-on-finish").count()).toBe(0);
    const noteSummary = card(page, "Note").locator("p");
    expect(await noteSummary.textContent()).toMatch(/^\s*You are Notes Persona/);
    expect(await noteSummary.getAttribute("class")).toContain("italic");
    expect(await card(page, "Translator").locator("p").getAttribute("class")).not.toContain("italic");
    expect(await card(page, "Assistant").getByText(/^hey /).count()).toBe(0);
    await card(page, "Translator").getByText("hey translate").hover();
    await page.getByRole("tooltip").waitFor({ timeout: 30_000 });
    await page.mouse.move(5, 5);
  });

  it("filters and searches, keeping the stored order, and says when nothing is left", async () => {
    const cases: [string, string, string[]][] = [
      ["Voice Command", "", ["Translator", "Email", "Note"]],
      ["Paste on Finish", "", ["Translator", "Email", "Note"]],
      ["All", "FRENCH", ["Translator"]],
      ["All", "e", ["Translator", "Assistant", "Email", "Note"]],
      ["All", "mail", ["Email"]],
      ["Voice Command", "assist", []],
    ];
    const search = page.getByPlaceholder("Search...");
    for (const [filter, text, names] of cases) {
      await page.getByRole("button", { name: filter, exact: true }).click();
      await search.fill(text);
      await waitForCards(page, names);
      expect(await page.getByRole("button", { name: filter, exact: true }).getAttribute("aria-pressed")).toBe("true");
    }
    await page.getByText("No personas found").waitFor();
    await shoot(page, "personas-none-found");
    await search.fill("");
    await page.getByRole("button", { name: "All", exact: true }).click();
    await waitForCards(page, ["Translator", "Assistant", "Email", "Note"]);
  });

  it("a click makes the persona active, again when it already is; the highlight follows the state", async () => {
    await card(page, "Email").click();
    await waitForEvent(page, "ActionChangePersona");
    const email = personasState().personas_context.personas[2];
    expect(await eventsNamed(page, "ActionChangePersona")).toEqual([email]);
    expect(await page.locator("[data-active=true]").count()).toBe(0);
    await send(page, { Patch: [{ op: "replace", path: "/active_persona", value: email }] });
    await page.waitForFunction(() => document.querySelector("[data-active=true]")?.textContent?.includes("Email"), null, {
      timeout: 30_000,
    });
    expect(await card(page, "Email").getAttribute("class")).toContain("border-primary");
    await card(page, "Email").click();
    await page.waitForFunction(
      () => window.__mockIpc.events().filter((e: { name: string }) => e.name === "ActionChangePersona").length === 2,
    );
    await settled(page);
    await shoot(page, "personas-active");
  });

  it("duplicates from the menu without touching the card, and shows the copy once the state has it", async () => {
    const before = (await eventsNamed(page, "ActionChangePersona")).length;
    await card(page, "Translator").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("menuitem", { name: "Duplicate" }).click();
    await waitForEvent(page, "ActionDuplicatePersona");
    const translator = personasState().personas_context.personas[0];
    expect(await eventsNamed(page, "ActionDuplicatePersona")).toEqual([translator]);
    expect((await eventsNamed(page, "ActionChangePersona")).length).toBe(before);
    const copy = { ...translator, id: "0d7c3b52-5ad1-4e0b-9a9f-9a7f3f0e0001", name: "Translator (Copy)" };
    await send(page, { Patch: [{ op: "add", path: "/personas_context/personas/-", value: copy }] });
    await waitForCards(page, ["Translator", "Assistant", "Email", "Note", "Translator (Copy)"]);
  });

  it("deletes only after the confirmation, then frees the page for clicks", async () => {
    const menu = async () => {
      await card(page, "Translator (Copy)").getByRole("button", { name: "Settings" }).click();
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await page.getByRole("alertdialog").waitFor();
    };
    await menu();
    expect(await page.getByRole("alertdialog").textContent()).toContain("This action cannot be undone");
    await settled(page);
    await shoot(page, "personas-delete-confirmation");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("alertdialog").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.body.style.pointerEvents === "", null, { timeout: 30_000 });
    expect(await eventsNamed(page, "ActionDeletePersona")).toEqual([]);
    await menu();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await waitForEvent(page, "ActionDeletePersona");
    expect(await eventsNamed(page, "ActionDeletePersona")).toEqual(["0d7c3b52-5ad1-4e0b-9a9f-9a7f3f0e0001"]);
    await page.waitForFunction(() => document.body.style.pointerEvents === "", null, { timeout: 30_000 });
    await send(page, { Patch: [{ op: "remove", path: "/personas_context/personas/4" }] });
    await waitForCards(page, ["Translator", "Assistant", "Email", "Note"]);
    // The active persona deleted: no card is highlighted any more.
    await send(page, { Patch: [{ op: "remove", path: "/personas_context/personas/2" }] });
    await waitForCards(page, ["Translator", "Assistant", "Note"]);
    expect(await page.locator("[data-active=true]").count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it("the add menu offers a blank form and every template; a card's menu opens its edit page", async () => {
    await page.getByRole("button", { name: "Add Persona" }).click();
    const items = await page.getByRole("menuitem").allTextContents();
    expect(items).toEqual(["From Scratch", "Translator", "Assistant", "Email", "Note", "Meeting"]);
    await shoot(page, "personas-add-menu");
    await page.keyboard.press("Escape");
    await card(page, "Note").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    await waitForRoute(page, `/personas/edit/${ids[3]}`);
    await page.getByRole("heading", { name: "Edit Persona" }).waitFor();
  });
});

const fill = async (page: Page, label: string, text: string) => page.getByLabel(label, { exact: true }).fill(text);
const save = (page: Page) => page.getByRole("button", { name: "Save", exact: true }).click();

describe("adding a persona", () => {
  it("refuses a missing name, then a missing prompt, then a taken name; sends the whole request", async () => {
    const { page, problems } = await openPersonas("/personas/add");
    await page.getByRole("heading", { name: "Add Persona" }).waitFor({ timeout: 30_000 });
    await page.getByText("No examples yet. Add your first example above.").waitFor();
    await save(page);
    await expectToast(page, "Persona name is required");
    await fill(page, "Name", "Translator");
    await page.getByLabel("Name", { exact: true }).press("Enter");
    await expectToast(page, "System prompt is required");
    // Spaces count as a prompt; the name check compares in lower case.
    await fill(page, "System Prompt", "   ");
    await fill(page, "Name", "tRANSLATOR");
    await save(page);
    await expectToast(page, "Persona with this name already exists");
    expect(await eventsNamed(page, "ActionAddPersona")).toEqual([]);
    expect(await page.getByLabel("System Prompt", { exact: true }).inputValue()).toBe("   ");

    await fill(page, "Name", "Proofreader");
    await fill(page, "Voice Command", "hey proof");
    await fill(page, "Description", "Fixes grammar");
    await fill(page, "System Prompt", "Correct the text.");
    for (let i = 0; i < 3; i++) await page.getByRole("button", { name: "Add Example" }).click();
    const questions = page.getByPlaceholder("What the user says...");
    expect(await questions.count()).toBe(3);
    for (let i = 0; i < 3; i++)
      await page
        .getByTestId("example-card")
        .nth(i)
        .locator("input")
        .fill(`q${i + 1}`);
    await page.getByTestId("example-card").nth(0).locator("textarea").fill("a1");
    await page.getByTestId("example-card").nth(1).getByRole("button", { name: "Remove Example" }).click();
    expect(await page.getByTestId("example-card").locator("span.font-semibold").allTextContents()).toEqual(["Example 1", "Example 2"]);
    expect(
      await page
        .getByTestId("example-card")
        .locator("input")
        .evaluateAll((all) => all.map((e) => (e as HTMLInputElement).value)),
    ).toEqual(["q1", "q3"]);
    await page.getByRole("switch", { name: "Paste on Finish" }).click();
    await settled(page);
    await shoot(page, "persona-add-form");
    await save(page);
    await waitForEvent(page, "ActionAddPersona");
    expect(await eventsNamed(page, "ActionAddPersona")).toEqual([
      {
        name: "Proofreader",
        description: "Fixes grammar",
        system_prompt: "Correct the text.",
        voice_command: "hey proof",
        paste_on_finish: true,
        icon: "sparkle",
        record_output_audio: false,
        examples: [
          { question: "q1", answer: "a1" },
          { question: "q3", answer: "" },
        ],
      },
    ]);
    await waitForRoute(page, "/personas");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("the icon picker: search, selection, Enter and save leave the persona form alone", async () => {
    const { page } = await openPersonas("/personas/add");
    await page.getByTestId("icon-card").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Search for an icon and pick one.").waitFor({ timeout: 30_000 });
    expect(await dialog.getByRole("button", { pressed: true }).count()).toBe(0);
    const shown = () =>
      dialog
        .getByTestId("icon-grid")
        .getByRole("button")
        .evaluateAll((all) => all.map((e) => e.getAttribute("aria-label")));
    const search = dialog.getByPlaceholder("Search...");
    const cases: [string, string[]][] = [
      ["LOCK", ["clock", "lock", "unlock"]],
      ["-", ["hard-drive", "gamepad-2", "message-circle"]],
    ];
    for (const [text, keys] of cases) {
      await search.fill(text);
      await page.waitForFunction((n) => document.querySelectorAll("[data-testid=icon-grid] button").length === n, keys.length, {
        timeout: 30_000,
      });
      await settled(page);
      expect(await shown()).toEqual(keys);
    }
    await search.fill("nothing-like-this");
    await dialog.getByText("No icons found").waitFor();
    await search.fill("");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=icon-grid] button").length === 76, null, { timeout: 30_000 });
    await dialog.getByRole("button", { name: "rocket", exact: true }).click();
    expect(await dialog.getByRole("button", { pressed: true }).getAttribute("aria-label")).toBe("rocket");
    await settled(page);
    await shoot(page, "persona-icon-picker");
    // Enter in the search submits the picker only: the dialog stays, the form is not sent.
    await search.press("Enter");
    await page.getByTestId("icon-card").locator("svg[data-icon=rocket]").waitFor({ timeout: 30_000 });
    expect(await dialog.isVisible()).toBe(true);
    await dialog.getByRole("button", { name: "cat", exact: true }).click();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await page.getByTestId("icon-card").locator("svg").getAttribute("data-icon")).toBe("rocket");
    // Reopened, it starts from the form's icon with an empty search.
    await page.getByTestId("icon-card").click();
    expect(await dialog.getByRole("button", { pressed: true }).getAttribute("aria-label")).toBe("rocket");
    expect(await dialog.getByPlaceholder("Search...").inputValue()).toBe("");
    await dialog.getByRole("button", { name: "moon", exact: true }).click();
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await page.getByTestId("icon-card").locator("svg").getAttribute("data-icon")).toBe("moon");
    expect(await eventsNamed(page, "ActionAddPersona")).toEqual([]);
    expect(await page.evaluate(() => location.hash)).toBe("#/personas/add");
    await page.close();
  });

  it("a template fills the form; unchanged it is refused while its name is taken, renamed it is added", async () => {
    const { page } = await openPersonas("/personas");
    await page.getByRole("button", { name: "Add Persona" }).click();
    await page.getByRole("menuitem", { name: "Meeting" }).click();
    await waitForRoute(page, "/personas/add");
    await save(page);
    await waitForEvent(page, "ActionAddPersona");
    await waitForRoute(page, "/personas");
    await page.getByRole("button", { name: "Add Persona" }).click();
    await page.getByRole("menuitem", { name: "Translator" }).click();
    await waitForRoute(page, "/personas/add");
    expect(await page.getByLabel("Name", { exact: true }).inputValue()).toBe("Translator");
    expect(await page.getByTestId("example-card").count()).toBe(2);
    expect(await page.getByRole("switch", { name: "Paste on Finish" }).getAttribute("aria-checked")).toBe("true");
    await save(page);
    await expectToast(page, "Persona with this name already exists");
    await fill(page, "Name", "Translator FR");
    await save(page);
    await waitForRoute(page, "/personas");
    const added = (await eventsNamed(page, "ActionAddPersona")) as { name: string; icon: string }[];
    expect(added.map(({ name, icon }) => [name, icon])).toEqual([
      ["Meeting", "calendar"],
      ["Translator FR", "globe"],
    ]);
    expect(added[1]).not.toHaveProperty("id");
    await page.close();
  });
});

describe("editing a persona", () => {
  it("returns to the list for an unknown id", async () => {
    const { page } = await openPersonas("/personas/edit/no-such-persona");
    await waitForRoute(page, "/personas");
    await page.getByRole("heading", { name: "Personas" }).waitFor();
    await page.close();
  });

  it("accepts its own name in another case, refuses another's, keeps an unknown stored icon", async () => {
    const email = personasState().personas_context.personas[2];
    const { page, problems } = await openPersonas(`/personas/edit/${email.id}`);
    await page.getByRole("heading", { name: "Edit Persona" }).waitFor({ timeout: 30_000 });
    expect(await page.getByTestId("icon-card").locator("svg").getAttribute("data-icon")).toBe("sparkle");
    await page.getByTestId("icon-card").click();
    await page.getByRole("dialog").getByText("Search for an icon and pick one.").waitFor();
    expect(await page.getByRole("dialog").getByRole("button", { pressed: true }).count()).toBe(0);
    await page.getByRole("dialog").getByRole("button", { name: "Save" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await fill(page, "Name", "note");
    await save(page);
    await expectToast(page, "Persona with this name already exists");
    await fill(page, "Name", "EMAIL");
    await page.getByRole("switch", { name: "Record Output Audio" }).click();
    await settled(page);
    await shoot(page, "persona-edit-form");
    await save(page);
    await waitForEvent(page, "ActionUpdatePersona");
    expect(await eventsNamed(page, "ActionUpdatePersona")).toEqual([{ ...email, name: "EMAIL", record_output_audio: true }]);
    await waitForRoute(page, "/personas");
    expect(problems).toEqual([]);
    await page.close();
  });
});
