import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useStateContext } from "./StateProvider";
import type { ConversationContext, ConversationState } from "./types";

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

export function useConversationState() {
  const { state } = useStateContext();
  const conversation = state?.conversation_context ?? null;
  return { state: conversation, recordingStatus: recordingStatusOf(conversation?.state) };
}

interface ConversationContextValue {
  recordingStatus: RecordingStatus;
  state: { context: ConversationContext; state: ConversationState } | null;
}

const ConversationStateContext = createContext<ConversationContextValue | undefined>(undefined);

export function ConversationStateProvider({ children }: { children: ReactNode }) {
  const { state: conversation, recordingStatus } = useConversationState();
  const value = useMemo(
    () => ({
      recordingStatus,
      state: conversation === null ? null : { context: conversation, state: conversation.state },
    }),
    [conversation, recordingStatus],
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
