import { describe, expect, it } from "vitest";
import { conversationModelChoice, transcriptionModelChoices } from "@/pages/onboarding/modelChoice";
import { onboardingMove, onboardingRoutes as r } from "@/pages/onboarding/routes";
import type { DownloadState } from "@/foundation/state/types";
import { makeState } from "./support/state";

const downloaded: DownloadState = { status: "downloaded" };
const idle: DownloadState = { status: "idle" };

describe("onboarding routes", () => {
  it.each([
    [r.root, "next", r.login],
    [r.login, "next", r.verifyCode],
    [r.verifyCode, "next", r.transcriptionLanguage],
    [r.verifyCode, "back", r.login],
    [r.transcriptionLanguage, "back", r.root],
    [r.transformationRun, "next", r.onboardingFinished],
    [r.onboardingFinished, "back", r.transformationRun],
  ] as const)("%s %s goes to %s", (from, direction, to) => {
    expect(onboardingMove(from, direction)).toBe(to);
  });

  it.each([
    [r.root, "back"],
    [r.login, "back"],
    [r.onboardingFinished, "next"],
    ["/elsewhere", "next"],
  ] as const)("%s has no %s", (from, direction) => {
    expect(() => onboardingMove(from, direction)).toThrow("Invalid route");
  });
});

describe("automatic model choice", () => {
  it.each([
    ["a downloaded choice stays", "use_openai", [], []],
    ["a choice not downloaded becomes the first downloaded", "ggml-tiny.bin", [], ["use_openai"]],
    ["no choice becomes the first downloaded", null, [], ["use_openai"]],
    ["an unknown choice becomes the first downloaded", "gone.bin", [], ["use_openai"]],
    ["a deleted local choice takes the next downloaded one", "ggml-base.bin", ["ggml-base.bin"], []],
  ] as [string, string | null, string[], (string | null)[]][])("%s", (_, selected, alsoDownloaded, sent) => {
    const { models_context } = makeState((state) => {
      for (const model of state.models_context.transcription_models) {
        if (alsoDownloaded.includes(model.model)) model.download_state = downloaded;
      }
    });
    expect(transcriptionModelChoices(models_context, selected)).toEqual(sent);
  });

  it("sends null twice for an empty list, and null when nothing is downloaded", () => {
    expect(transcriptionModelChoices({ transcription_models: [], conversation_models: [] }, "use_openai")).toEqual([null, null]);
    const { models_context } = makeState((state) => {
      for (const model of state.models_context.transcription_models) model.download_state = idle;
    });
    expect(transcriptionModelChoices(models_context, "use_openai")).toEqual([null]);
  });

  it.each([
    ["a known conversation model stays", "gpt-4.1-mini", null],
    ["none set takes the first usable one", null, "gpt-4.1"],
    ["an unknown one takes the first usable one", "removed-custom", "gpt-4.1"],
  ])("%s", (_, selected, chosen) => {
    expect(conversationModelChoice(makeState().models_context, selected)).toBe(chosen);
  });
});
