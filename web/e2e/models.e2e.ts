import { describe, expect, it } from "vitest";
import { fileBrowser } from "./support/fileBrowser";
import { stateWith, custom, withCustom } from "./support/fixtures";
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

describe("model pages", () => {
  it("selects, downloads and filters, and selects automatically only when it changes something", async () => {
    const state = stateWith((s) => (s.models_context.transcription_models[3].download_state = { status: "downloaded" }));
    const { page, problems } = await openSettingsPages(browser.context, "/models", state);
    await page.getByTestId("model-card").first().waitFor();
    expect(await eventsNamed(page, "ActionChangeTranscriptionModel")).toEqual([]);
    const cards = page.getByTestId("model-card");
    await cards.nth(1).click();
    await waitForEvent(page, "ActionChangeTranscriptionModel");
    await cards
      .nth(2)
      .getByRole("button", { name: /^Download / })
      .click();
    await waitForEvent(page, "ActionDownloadTranscriptionModel");
    expect(await eventsNamed(page, "ActionDownloadTranscriptionModel")).toEqual(["ggml-tiny.bin"]);
    await page.getByRole("button", { name: "Downloaded", exact: true }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="model-card"]').length === 1);
    await page.getByRole("button", { name: "All", exact: true }).click();
    await settled(page);
    await shoot(page, "models-transcription");
    // The selected model's file goes: the first downloaded model is chosen.
    await send(page, { Patch: [{ op: "replace", path: "/transcription_model", value: "ggml-base.bin" }] });
    await send(page, {
      Patch: [{ op: "replace", path: "/models_context/transcription_models/3/download_state", value: { status: "idle" } }],
    });
    await page.waitForFunction(() =>
      window.__mockIpc
        .events()
        .some((e: { name: string; payload: unknown }) => e.name === "ActionChangeTranscriptionModel" && e.payload === "use_openai"),
    );
    expect(problems).toEqual([]);
  });

  it("adds a model from a template with its checks in order", async () => {
    const { page } = await openSettingsPages(browser.context, "/models", withCustom());
    await page.getByRole("tab", { name: "Conversation" }).click();
    await page.getByRole("button", { name: "Add Model" }).click();
    await settled(page);
    await shoot(page, "models-add-menu");
    await page.getByRole("menuitem", { name: "Ollama" }).click();
    await waitForRoute(page, "/models/add");
    expect(await page.locator("#model-url").inputValue()).toBe("http://localhost:11434/v1");
    const save = page.getByRole("button", { name: "Save" });
    await save.click();
    await expectToast(page, "Model is required");
    await page.locator("#model-id").fill("  llama3.2  ");
    await page.locator("#model-url").fill(" ");
    await save.click();
    await expectToast(page, "API endpoint is required");
    await page.locator("#model-url").fill("localhost");
    await save.click();
    await expectToast(page, "Invalid URL format");
    await page.locator("#model-url").fill(" http://localhost:8000/v1 ");
    await page.getByLabel("Supports Tools").check();
    await settled(page);
    await shoot(page, "models-add-form");
    await save.click();
    await waitForRoute(page, "/models");
    expect(await eventsNamed(page, "ActionAddConversationModel")).toEqual([
      { model: "llama3.2", url: "http://localhost:8000/v1", supports_tools: true, supports_vision: false },
    ]);
  });

  it("scrolls the whole form clear of the footer in a 670-pixel window", async () => {
    const { page } = await openSettingsPages(browser.context, "/models/add", withCustom());
    await page.setViewportSize({ width: 1000, height: 670 });
    const last = page.getByText("Supports Vision", { exact: true });
    await last.waitFor({ timeout: 30_000 });
    expect(await uncoveredAtEnd(last)).toBe(true);
    await page.close();
  });

  it("edits a custom model whose id holds a slash, and deletes it from its menu", async () => {
    const { page } = await openSettingsPages(browser.context, "/models", withCustom());
    await page.getByRole("tab", { name: "Conversation" }).click();
    const card = page.getByTestId("model-card").last();
    await card.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    await waitForRoute(page, "/models/edit/meta-llama%2Fllama-3.3-70b");
    expect(await page.getByRole("combobox", { name: "Template" }).textContent()).toContain("OpenRouter");
    await page.locator("#model-key").fill("");
    await page.getByRole("button", { name: "Save" }).click();
    await waitForRoute(page, "/models");
    expect(await eventsNamed(page, "ActionUpdateConversationModel")).toEqual([
      {
        original_model: custom.model,
        model: custom.model,
        url: "https://openrouter.ai/api/v1",
        supports_tools: true,
        supports_vision: false,
      },
    ]);
    await page.getByRole("tab", { name: "Conversation" }).click();
    await page.getByTestId("model-card").last().getByRole("button", { name: "Settings" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await waitForEvent(page, "ActionDeleteCustomConversationModel");
    expect(await eventsNamed(page, "ActionDeleteCustomConversationModel")).toEqual([custom.model]);
    expect(await eventsNamed(page, "ActionChangeConversationModel")).toEqual([]);
    // A predefined model has no edit page.
    await page.evaluate(() => (window.location.hash = "#/models/edit/gpt-4o"));
    await waitForRoute(page, "/models");
  });
});
