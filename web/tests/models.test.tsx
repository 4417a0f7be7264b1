// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { IpcChannel } from "@/foundation/ipc";
import { StateProvider, type AppStateMessage } from "@/foundation/state";
import { useAudioDevices } from "@/foundation/useAudioDevices";
import { MemoryRouter } from "react-router";
import {
  LabeledValue,
  ModelDownloadButton,
  RatingDots,
  canStartDownload,
  formatParameters,
  formatSize,
  isConversationModel,
  useModels,
} from "@/models";
import { ModelCard } from "@/pages/settings/models/ModelCard";
import { installMockBridge, removeMockBridge } from "./support/mockBridge";
import { makeState } from "./support/state";

afterEach(() => removeMockBridge());

const wrapper = ({ children }: { children: ReactNode }) => <StateProvider>{children}</StateProvider>;

describe("formatParameters and formatSize", () => {
  it.each([
    [0.39, "390 M"],
    [0.244, "244 M"],
    [0, "0 M"],
    [1, "1.00 B"],
    [7.5, "7.50 B"],
    [undefined, ""],
    [null, ""],
  ])("parameters %s give %j", (value, text) => {
    expect(formatParameters(value)).toBe(text);
  });

  it.each([
    [77, "0.08 GB"],
    [200, "0.20 GB"],
    [466, "0.46 GB"],
    [1200, "1.17 GB"],
    [0, "0.00 GB"],
    [undefined, ""],
  ])("size %s gives %j", (value, text) => {
    expect(formatSize(value)).toBe(text);
  });
});

describe("isConversationModel", () => {
  it("tells the two kinds apart by the vision key alone", () => {
    const { models_context } = makeState();
    const conversation = { ...models_context.conversation_models[0]!, vision: null };
    expect(isConversationModel(conversation)).toBe(true);
    for (const model of models_context.transcription_models) expect(isConversationModel(model)).toBe(false);
  });
});

describe("RatingDots and LabeledValue", () => {
  it.each([
    [3, 3],
    [4.5, 4],
    [0, 0],
    [-1, 0],
    [7, 5],
  ])("a value of %s fills %s dots", (value, filled) => {
    const { container } = render(<RatingDots value={value} />);
    const dots = [...container.querySelectorAll("[data-filled]")];
    expect(dots).toHaveLength(5);
    expect(dots.map((dot) => dot.getAttribute("data-filled"))).toEqual([1, 2, 3, 4, 5].map((i) => String(i <= filled)));
    expect(dots.filter((dot) => dot.className.includes("bg-primary"))).toHaveLength(filled);
  });

  it("shows the value in bold unless empty, and the dots only with a scale value", () => {
    const { container, rerender } = render(<LabeledValue label="VRAM" value="200 MB" showScale scaleValue={2} />);
    expect(container.textContent).toBe("VRAM:200 MB");
    expect(screen.getByText("200 MB")).toHaveClass("font-bold");
    expect(screen.getByText("VRAM:")).toHaveClass("italic");
    expect(container.querySelectorAll("[data-filled=true]")).toHaveLength(2);
    rerender(<LabeledValue label="Speed" value="" showScale />);
    expect(container.querySelectorAll("[data-filled]")).toHaveLength(0);
    expect(container.querySelectorAll(".font-bold")).toHaveLength(0);
  });
});

describe("ModelDownloadButton", () => {
  function renderButton(status: string, progress: number | null = null) {
    const onDownload = vi.fn();
    const onRemove = vi.fn();
    render(
      <ModelDownloadButton
        status={status}
        model="ggml-tiny.bin"
        name="Whisper Tiny"
        progress={progress}
        onDownload={onDownload}
        onRemove={onRemove}
      />,
    );
    return { onDownload, onRemove };
  }

  it.each(["idle", "error", "something new"])("starts a download from %j", async (status) => {
    const { onDownload, onRemove } = renderButton(status);
    await userEvent.click(screen.getByRole("button"));
    expect(onDownload).toHaveBeenCalledExactlyOnceWith("ggml-tiny.bin");
    expect(onRemove).not.toHaveBeenCalled();
    expect(canStartDownload(status)).toBe(true);
  });

  it.each([0, 0.42, 1])("shows a spinning loader and the progress %s while downloading, with nothing to click", (progress) => {
    renderButton("downloading", progress);
    expect(screen.queryByRole("button")).toBeNull();
    const bar = screen.getByRole("progressbar");
    expect(bar).toHaveAttribute("aria-valuenow", String(Math.round(progress * 100)));
    expect(bar).toHaveTextContent(`${Math.round(progress * 100)}%`);
    expect(bar.querySelector(".animate-spin")).not.toBeNull();
    expect(canStartDownload("downloading")).toBe(false);
  });

  it("asks before deleting: Cancel sends nothing, Continue removes once", async () => {
    const { onDownload, onRemove } = renderButton("downloaded");
    await userEvent.click(screen.getByRole("button", { name: "Delete Whisper Tiny" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog).toHaveTextContent("Are you absolutely sure?");
    expect(dialog).toHaveTextContent("This will permanently delete the model file from your computer.");
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(onRemove).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Delete Whisper Tiny" }));
    await userEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(onRemove).toHaveBeenCalledExactlyOnceWith("ggml-tiny.bin");
    expect(onDownload).not.toHaveBeenCalled();
  });
});

describe("useModels", () => {
  it("yields two empty lists before the state, then the held catalogue as patches change it", async () => {
    let channel: IpcChannel<AppStateMessage> | undefined;
    installMockBridge({
      subscribe_to_new_app_state: (args) => {
        channel = args.channel as IpcChannel<AppStateMessage>;
        return null;
      },
    });
    const { result } = renderHook(() => useModels(), { wrapper });
    expect(result.current.state).toEqual({ transcription_models: [], conversation_models: [] });
    await waitFor(() => expect(channel).toBeDefined());
    act(() => channel!.onmessage({ FullState: makeState() }));
    expect(result.current.state.transcription_models.map((m) => m.model)).toContain("ggml-tiny.bin");
    act(() =>
      channel!.onmessage({
        Patch: [
          {
            op: "replace",
            path: "/models_context/transcription_models/2/download_state",
            value: { status: "downloading", progress: 0.5 },
          },
        ],
      }),
    );
    expect(result.current.state.transcription_models[2]!.download_state).toEqual({ status: "downloading", progress: 0.5 });
  });

  const added = { model: "llama3", url: "http://127.0.0.1:8080/v1", api_key: null, supports_tools: true, supports_vision: false };
  it.each([
    ["downloadTranscriptionModel", "ActionDownloadTranscriptionModel", "ggml-base.bin"],
    ["deleteTranscriptionModel", "ActionDeleteTranscriptionModel", "ggml-base.bin"],
    ["downloadConversationModel", "ActionDownloadConversationModel", "qwen"],
    ["deleteConversationModel", "ActionDeleteConversationModel", "qwen"],
    ["addConversationModel", "ActionAddConversationModel", added],
    ["updateConversationModel", "ActionUpdateConversationModel", { ...added, original_model: "llama2" }],
    ["deleteCustomConversationModel", "ActionDeleteCustomConversationModel", "llama3"],
  ] as const)("%s sends one %s", async (action, name, payload) => {
    const bridge = installMockBridge();
    const { result } = renderHook(() => useModels(), { wrapper });
    await (result.current[action] as (value: unknown) => Promise<unknown>)(payload);
    expect(bridge.events()).toEqual([{ name, payload }]);
  });

  it("passes a refused request on to the caller", async () => {
    installMockBridge({
      event: () => {
        throw new Error("refused");
      },
    });
    const { result } = renderHook(() => useModels(), { wrapper });
    await expect(result.current.downloadTranscriptionModel("ggml-tiny.bin")).rejects.toThrow("refused");
  });
});

describe("useAudioDevices", () => {
  it("lists the devices once, in the order given", async () => {
    const bridge = installMockBridge({ get_audio_devices: () => ["Headset", "Built-in"] });
    const { result, rerender } = renderHook(() => useAudioDevices());
    await waitFor(() => expect(result.current.devices).toHaveLength(2));
    rerender();
    expect(result.current.devices).toEqual([
      { name: "Headset", label: "Headset" },
      { name: "Built-in", label: "Built-in" },
    ]);
    expect(bridge.calls.filter((call) => call.command === "get_audio_devices")).toEqual([{ command: "get_audio_devices", args: {} }]);
  });

  it("stays empty when the request fails", async () => {
    const bridge = installMockBridge({
      get_audio_devices: () => {
        throw new Error("no PulseAudio");
      },
    });
    const { result } = renderHook(() => useAudioDevices());
    await waitFor(() => expect(bridge.calls).toHaveLength(1));
    await act(async () => {});
    expect(result.current.devices).toEqual([]);
  });
});

describe("ModelCard", () => {
  it.each([0, 0.42, 1])("shows a downloading built-in model's progress %s on its button", (progress) => {
    const model = { ...makeState().models_context.transcription_models.find((m) => m.model === "ggml-tiny.bin")! };
    model.download_state = { status: "downloading", progress };
    render(
      <MemoryRouter>
        <ModelCard model={model} active={false} onClick={() => {}} />
      </MemoryRouter>,
    );
    const bar = screen.getByRole("progressbar");
    expect(bar).toHaveAttribute("aria-valuenow", String(Math.round(progress * 100)));
    expect(bar).toHaveTextContent(`${Math.round(progress * 100)}%`);
  });
});
