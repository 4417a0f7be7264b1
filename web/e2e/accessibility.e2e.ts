import { appendFileSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, inject, it } from "vitest";
import { axeFindings, grave, type Finding } from "./support/axe";
import { answerVersion, fileBrowser, outputDir } from "./support/fileBrowser";
import { conversationWithTool, custom, everything, stateWith, twoConversations } from "./support/fixtures";
import { openPage, send } from "./support/session";
import { openSettingsPages, settled } from "./support/settingsPages";

// axe's WCAG 2.1 A and AA rules over every state of the three windows, in both themes
// and in Polish: no critical and no serious finding anywhere.
const browser = fileBrowser({ scripts: [answerVersion] });

// Every finding of every state, a line each, for people to read after a run.
const findingsFile = join(outputDir, "accessibility.jsonl");
beforeAll(() => writeFileSync(findingsFile, ""));
const record = (state: string, variant: Variant, findings: Finding[]) =>
  appendFileSync(findingsFile, JSON.stringify({ state, variant: `${variant.theme} ${variant.language}`, findings }) + "\n");

type Language = "en" | "pl";
type Theme = "Light" | "Dark";
type State = ReturnType<typeof stateWith>;

// The interface's own words for a text key, so that a state opens the same way in
// every language; a key the files lack is its own English text.
type Words = (key: string) => string;
const textFiles = Object.fromEntries(
  (["en", "pl"] as const).map((language) => [
    language,
    Object.assign(
      {},
      ...["settings", "recorder", "onboarding"].map((ns) =>
        JSON.parse(readFileSync(join(__dirname, `../public/locales/${language}/${ns}.json`), "utf-8")),
      ),
    ) as Record<string, string>,
  ]),
);

interface Variant {
  theme: Theme;
  language: Language;
}
const variants: Variant[] = [
  { theme: "Light", language: "en" },
  { theme: "Dark", language: "en" },
  { theme: "Dark", language: "pl" },
];

function filled(state: State) {
  state.conversation_context.dictionary = ["Dravik", "whisper"];
  state.mcp_context.server_configs = [everything];
  state.models_context.conversation_models.push(custom);
  state.history_context.history = twoConversations();
}

interface PageState {
  name: string;
  window: "settings" | "recorder" | "onboarding";
  route?: string;
  change?: (state: State) => void;
  // What shows that the state is drawn, and what brings it about from there.
  ready: (page: Page, t: Words) => Promise<unknown>;
}

const button = (within: Page | Locator, name: string) => within.getByRole("button", { name, exact: true });
const testId = (id: string) => (page: Page) => page.getByTestId(id).first().waitFor();

const settingsStates: PageState[] = [
  { name: "home", window: "settings", route: "/", ready: testId("version-badge") },
  { name: "general settings", window: "settings", route: "/settings", ready: testId("preferred-languages") },
  {
    name: "preferred languages dialog",
    window: "settings",
    route: "/settings",
    ready: async (page, t) => {
      await button(page, t("AddLanguage")).click();
      await page.getByRole("dialog").waitFor();
    },
  },
  { name: "dictionary", window: "settings", route: "/dictionary", ready: testId("dictionary-total") },
  { name: "transcription models", window: "settings", route: "/models", ready: testId("model-card") },
  {
    name: "conversation models",
    window: "settings",
    route: "/models",
    ready: async (page) => {
      await page.getByRole("tab").nth(1).click();
      await page.getByRole("tabpanel").getByTestId("model-card").first().waitFor();
    },
  },
  { name: "add model form", window: "settings", route: "/models/add", ready: (page) => page.locator("form").waitFor() },
  {
    name: "edit model form",
    window: "settings",
    route: `/models/edit/${encodeURIComponent(custom.model)}`,
    ready: (page) => page.locator("form").waitFor(),
  },
  { name: "history", window: "settings", route: "/history", ready: testId("tool-call-card") },
  {
    name: "clear history dialog",
    window: "settings",
    route: "/history",
    ready: async (page, t) => {
      await button(page, t("ClearHistory")).click();
      await page.getByRole("alertdialog").waitFor();
    },
  },
  { name: "personas", window: "settings", route: "/personas", ready: testId("persona-card") },
  {
    name: "persona delete dialog",
    window: "settings",
    route: "/personas",
    ready: async (page, t) => {
      await page.getByTestId("persona-card").first().getByRole("button", { name: /: / }).click();
      await page.getByRole("menuitem", { name: t("Delete"), exact: true }).click();
      await page.getByRole("alertdialog").waitFor();
    },
  },
  { name: "add persona form", window: "settings", route: "/personas/add", ready: testId("icon-card") },
  {
    name: "icon picker",
    window: "settings",
    route: "/personas/add",
    ready: async (page) => {
      await page.getByTestId("icon-card").click();
      await page.getByTestId("icon-grid").waitFor();
    },
  },
  {
    name: "edit persona form",
    window: "settings",
    route: "/personas/edit/b23c29af-efdb-4b1f-b153-a473de80a447",
    ready: testId("icon-card"),
  },
  { name: "tool servers", window: "settings", route: "/tools", ready: testId("tool-card") },
  { name: "add tool server form", window: "settings", route: "/tools/add", ready: testId("tool-type-description") },
  { name: "edit tool server form", window: "settings", route: `/tools/edit/${everything.id}`, ready: testId("env-row") },
];

const recorderStates: PageState[] = [
  {
    name: "collapsed recorder",
    window: "recorder",
    change: (s) => (s.recording_window_context.minimized = true),
    ready: testId("minimized-bar"),
  },
  {
    name: "expanded recorder with a conversation and a tool card",
    window: "recorder",
    change: (s) => (s.conversation_context.conversation = conversationWithTool),
    ready: testId("tool-call-card"),
  },
  {
    name: "persona picker",
    window: "recorder",
    change: (s) => (s.recording_window_context.state = { Open: "Persona" }),
    ready: testId("persona-picker"),
  },
];

// Each menu of the two windows, open: the rest of the window is then out of reach, for
// screen readers and the keyboard alike.
const openMenu = async (trigger: Locator) => {
  await trigger.click();
  await trigger.page().getByRole("menuitem").first().waitFor();
};
const conversationTab = async (page: Page) => {
  await page.getByRole("tab").nth(1).click();
  return page.getByRole("tabpanel");
};
const releases = [1, 2, 3, 4].map((n) => ({
  id: `r${n}`,
  version: `0.2.${10 - n}`,
  description: `**Release ${n}**: better transcription`,
  createdAt: `2026-12-0${n}T21:05:00Z`,
  updatedAt: `2026-12-0${n}T21:05:00Z`,
}));
const menuStates: PageState[] = [
  {
    name: "help menu",
    window: "settings",
    route: "/",
    change: (s) => (s.releases_context.releases = releases),
    ready: async (page) => {
      await openMenu(page.locator("aside").getByRole("button", { name: "Help" }));
      await page.getByTestId("release-item").first().waitFor();
    },
  },
  {
    name: "persona card menu",
    window: "settings",
    route: "/personas",
    ready: (page) => openMenu(page.getByTestId("persona-card").first().getByRole("button", { name: /: / })),
  },
  { name: "add persona menu", window: "settings", route: "/personas", ready: (page, t) => openMenu(button(page, t("AddNewPersona"))) },
  {
    name: "model card menu",
    window: "settings",
    route: "/models",
    ready: async (page, t) => openMenu(button(await conversationTab(page), `${t("Settings")}: ${custom.name}`)),
  },
  {
    name: "add model menu",
    window: "settings",
    route: "/models",
    ready: async (page, t) => {
      await conversationTab(page);
      await openMenu(button(page, t("AddNewModel")));
    },
  },
  {
    name: "tool server card menu",
    window: "settings",
    route: "/tools",
    ready: (page, t) => openMenu(button(page, `${t("Settings")}: ${everything.name}`)),
  },
  {
    name: "recent chats menu",
    window: "recorder",
    change: (s) => (s.conversation_context.conversation = conversationWithTool),
    ready: (page, t) => openMenu(button(page, t("recentChats"))),
  },
  {
    name: "language menu",
    window: "recorder",
    change: (s) => (s.preferred_languages = ["en", "pl"]),
    ready: (page, t) => openMenu(button(page, t("switchLanguage"))),
  },
  { name: "persona badge menu", window: "recorder", ready: (page) => openMenu(page.getByTestId("persona-badge")) },
];

const onboardingStates: PageState[] = [
  ["welcome", "/"],
  ["login", "/login"],
  ["verify-code", "/verify-code"],
  ["transcription-language", "/transcription-language"],
  ["media-select", "/media-select"],
  ["permissions", "/permissions"],
  ["transcription-models", "/transcription-models"],
  ["transcription-run", "/transcription-run"],
  ["personas", "/personas"],
  ["transformation-run", "/transformation-run"],
  ["onboarding-finished", "/onboarding-finished"],
].map(([id, route]) => ({ name: `onboarding ${id}`, window: "onboarding" as const, route, ready: testId(id!) }));

async function open(pageState: PageState, { theme, language }: Variant): Promise<Page> {
  const state = stateWith((s) => {
    s.recording_window_context.theme = theme;
    s.interface_language = language;
    if (pageState.window === "recorder") {
      s.recording_window_context = { ...s.recording_window_context, state: { Open: "Recording" }, minimized: false };
      s.active_persona = s.personas_context.personas[1];
    }
    filled(s);
    pageState.change?.(s);
  });
  if (pageState.window === "settings") return (await openSettingsPages(browser.context, pageState.route!, state)).page;
  const { page } = await openPage(browser.context, `${inject("pagesUrl")}/${pageState.window}.html#${pageState.route ?? "/"}`);
  if (pageState.window === "recorder") await page.setViewportSize({ width: 500, height: 400 });
  await send(page, { FullState: state });
  return page;
}

describe.each([...settingsStates, ...recorderStates, ...menuStates, ...onboardingStates])("$name", (pageState) => {
  // The onboarding window is always light.
  const its: Variant[] =
    pageState.window === "onboarding"
      ? [
          { theme: "Light", language: "en" },
          { theme: "Light", language: "pl" },
        ]
      : variants;
  it.each(its)("has no serious finding in the $theme theme in $language", async (variant) => {
    const page = await open(pageState, variant);
    page.setDefaultTimeout(15_000);
    await page.waitForFunction((l) => document.documentElement.lang === l, variant.language, { timeout: 10_000 });
    await pageState.ready(page, (key) => textFiles[variant.language]![key] ?? key);
    await settled(page);
    const findings = await axeFindings(page);
    record(pageState.name, variant, findings);
    await page.close();
    expect(grave(findings)).toEqual([]);
  });
});
