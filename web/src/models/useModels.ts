import { useMemo } from "react";
import { sendEvent } from "@/foundation/state/sendEvent";
import { useStateContext } from "@/foundation/state/StateProvider";
import type { ConversationModel, ModelsContext, TranscriptionModel } from "@/foundation/state/types";
import type { NewConversationModel, UpdateConversationModel } from "./modelRequests";

const emptyCatalogue: ModelsContext = { transcription_models: [], conversation_models: [] };

const eventWith =
  <T>(name: string) =>
  (payload: T) =>
    sendEvent(name, payload);

// Each sends exactly one Event and leaves a rejected request to the caller; the
// outcome comes back through the state.
const actions = {
  downloadTranscriptionModel: eventWith<string>("ActionDownloadTranscriptionModel"),
  deleteTranscriptionModel: eventWith<string>("ActionDeleteTranscriptionModel"),
  downloadConversationModel: eventWith<string>("ActionDownloadConversationModel"),
  deleteConversationModel: eventWith<string>("ActionDeleteConversationModel"),
  addConversationModel: eventWith<NewConversationModel>("ActionAddConversationModel"),
  updateConversationModel: eventWith<UpdateConversationModel>("ActionUpdateConversationModel"),
  deleteCustomConversationModel: eventWith<string>("ActionDeleteCustomConversationModel"),
};

// The model catalogue of the held state, read afresh at every render.
export function useModels() {
  const { state } = useStateContext();
  const catalogue = state?.models_context ?? emptyCatalogue;
  return useMemo(() => ({ state: catalogue, ...actions }), [catalogue]);
}

// A conversation model always carries the `vision` key, null or not; a
// transcription model never does.
export function isConversationModel(model: TranscriptionModel | ConversationModel): model is ConversationModel {
  return "vision" in model;
}
