import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useAppSelector } from "./StateProvider";
import type { ConversationState } from "./types";

export type RecordingStatus = "idle" | "recording" | "transcribing" | "transforming";

export function recordingStatusOf(state: ConversationState | undefined): RecordingStatus {
  switch (state) {
    case "Listening":
      return "recording";
    case "Transcribing":
      return "transcribing";
    case "Transforming":
      return "transforming";
    case "Idle":
    case "Error":
    case undefined:
      return "idle";
  }
}

// The conversation as the state holds it, and what the recorder shows of its state.
export function useConversationState() {
  const conversation = useAppSelector((state) => state?.conversation_context ?? null);
  return { state: conversation, recordingStatus: recordingStatusOf(conversation?.state) };
}

interface ConversationContextValue {
  recordingStatus: RecordingStatus;
  state: { state: ConversationState } | null;
}

const ConversationStateContext = createContext<ConversationContextValue | undefined>(undefined);

// Its readers render again when the recording status changes, not with every streamed
// piece of the conversation.
export function ConversationStateProvider({ children }: { children: ReactNode }) {
  const conversationState = useAppSelector((state) => state?.conversation_context?.state ?? null);
  const value = useMemo(
    () => ({
      recordingStatus: recordingStatusOf(conversationState ?? undefined),
      state: conversationState === null ? null : { state: conversationState },
    }),
    [conversationState],
  );
  return <ConversationStateContext.Provider value={value}>{children}</ConversationStateContext.Provider>;
}

export function useConversationContext(): ConversationContextValue {
  const value = useContext(ConversationStateContext);
  if (value === undefined) {
    throw new Error("useConversationContext must be used within a ConversationStateProvider");
  }
  return value;
}
