// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { IpcChannel } from "@/foundation/ipc";
import { StateProvider, type AppStateMessage, type ShortcutKeyBinding } from "@/foundation/state";
import { TooltipProvider } from "@/foundation/ui/Tooltip";
import { GeneralSettingsPage } from "@/pages/settings/general/GeneralSettingsPage";
import { installMockBridge, removeMockBridge } from "./support/mockBridge";
import { stubResizeObserver } from "./support/resizeObserver";
import { makeState } from "./support/state";

beforeAll(stubResizeObserver);
afterEach(() => removeMockBridge());

function openSettings(binding: ShortcutKeyBinding) {
  installMockBridge({
    get_audio_devices: () => [],
    subscribe_to_new_app_state: (args) => {
      const channel = args.channel as IpcChannel<AppStateMessage>;
      channel.onmessage({ FullState: makeState((s) => (s.settings_window_context.shortcut_key_binding = binding)) });
      return null;
    },
  });
  render(
    <StateProvider>
      <TooltipProvider>
        <GeneralSettingsPage />
      </TooltipProvider>
    </StateProvider>,
  );
}

// Where the desktop lets no program take a key, the shortcuts say what to bind and where.
describe("the shortcuts' note", () => {
  it.each([
    ["InGnomeSettings", "TriggerCommandInGnome", "HoldToTalkUnavailable"],
    ["InCompositorSettings", "TriggerCommandInCompositor", "HoldToTalkWithReleaseBinding"],
  ] as const)("%s names the command", async (binding, where, hold) => {
    openSettings(binding);
    const note = await screen.findByRole("note");
    expect(note).toHaveTextContent("dravik --shortcut recording tap");
    expect(note).toHaveTextContent(where);
    expect(note).toHaveTextContent(hold);
  });

  it("is not there where Dravik binds the keys", async () => {
    openSettings("ByDravik");
    await screen.findByText("Shortcuts");
    expect(screen.queryByRole("note")).toBeNull();
  });
});
