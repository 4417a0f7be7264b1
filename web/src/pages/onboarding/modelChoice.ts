import type { ModelsContext } from "@/foundation/state/types";

// The ActionChangeTranscriptionModel payloads that the model page sends: null for
// an empty list, then the first downloaded model (or null) in place of a choice
// that is missing or not downloaded.
export function transcriptionModelChoices(models: ModelsContext, selected: string | null): (string | null)[] {
  const list = models.transcription_models;
  const choices: (string | null)[] = [];
  if (list.length === 0) choices.push(null);
  const current = list.find((model) => model.model === selected);
  if (current === undefined || current.download_state.status !== "downloaded") {
    choices.push(list.find((model) => model.download_state.status === "downloaded")?.model ?? null);
  }
  return choices;
}

// The back end opens the onboarding at every start while no conversation model is
// set, and no page of the onboarding offers one: a missing or unknown choice
// becomes the first usable conversation model. Null when nothing is to change.
export function conversationModelChoice(models: ModelsContext, selected: string | null): string | null {
  const list = models.conversation_models;
  if (list.some((model) => model.model === selected)) return null;
  return list.find((model) => model.download_state.status === "downloaded")?.model ?? null;
}
