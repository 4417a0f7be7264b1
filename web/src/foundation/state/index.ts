export { StateProvider, startStateStore, useAppSelector, useStateContext } from "./StateProvider";
export { sendEvent } from "./sendEvent";
export { appActions, useAppState, useHasConversationStarted, useHistoryForPersona } from "./useAppState";
export { usePersonas } from "./usePersonas";
export {
  ConversationStateProvider,
  useConversationContext,
  useConversationState,
  recordingStatusOf,
  type RecordingStatus,
} from "./ConversationState";
export { useErrorToasts } from "./useErrorToasts";
export { buildFileMessage } from "./fileMessage";
export { applyStatePatch } from "./applyStatePatch";
export type * from "./types";
