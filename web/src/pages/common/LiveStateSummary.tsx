import { useAppState, useConversationState } from "@/foundation/state";

// The active persona and the conversation's state as the back end last sent them.
export function LiveStateSummary({ noPersonaText }: { noPersonaText: string }) {
  const { state } = useAppState();
  const { state: conversation, recordingStatus } = useConversationState();
  if (state === null || conversation === null) {
    return <p className="text-sm text-muted-foreground" data-testid="waiting-for-state">…</p>;
  }
  const { active_persona, personas_context } = state.context;
  const persona = personas_context.personas.find((entry) => entry.id === active_persona?.id);
  return (
    <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
      <dt className="text-muted-foreground">Persona</dt>
      <dd data-testid="active-persona">{persona?.name ?? noPersonaText}</dd>
      <dt className="text-muted-foreground">Conversation</dt>
      <dd data-testid="conversation-state">{conversation.state}</dd>
      <dt className="text-muted-foreground">Status</dt>
      <dd data-testid="recording-status">{recordingStatus}</dd>
      <dt className="text-muted-foreground">Messages</dt>
      <dd data-testid="message-count">{conversation.conversation.length}</dd>
    </dl>
  );
}
