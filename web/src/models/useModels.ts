import { useMemo } from "react";
import { eventWith } from "@/foundation/state/sendEvent";
import { useAppSelector } from "@/foundation/state/StateProvider";
import type { ConversationModel, ModelsContext, TranscriptionModel } from "@/foundation/state/types";

const emptyCatalogue: ModelsContext = { transcription_models: [], conversation_models: [] };

// Each sends exactly one Event and leaves a rejected request to the caller; the
// outcome comes back through the state.
const actions = {
  downloadTranscriptionModel: eventWith("ActionDownloadTranscriptionModel"),
  deleteTranscriptionModel: eventWith("ActionDeleteTranscriptionModel"),
  downloadConversationModel: eventWith("ActionDownloadConversationModel"),
  deleteConversationModel: eventWith("ActionDeleteConversationModel"),
  addConversationModel: eventWith("ActionAddConversationModel"),
  updateConversationModel: eventWith("ActionUpdateConversationModel"),
  deleteCustomConversationModel: eventWith("ActionDeleteCustomConversationModel"),
};

// The model catalogue of the held state, read afresh at every render.
export function useModels() {
  const catalogue = useAppSelector((state) => state?.models_context ?? emptyCatalogue);
  return useMemo(() => ({ state: catalogue, ...actions }), [catalogue]);
}

// A conversation model always carries the `vision` key, null or not; a
// transcription model never does.
export function isConversationModel(model: TranscriptionModel | ConversationModel): model is ConversationModel {
  return "vision" in model;
}
