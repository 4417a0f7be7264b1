import type { AppStateContext, History } from "./types";

function hasUserContent(entry: History): boolean {
  return entry.conversation.some((message) => {
    if (message.role !== "user" || !("content" in message)) return false;
    const content: unknown = message.content;
    return Array.isArray(content) ? content.length > 0 : Boolean(content);
  });
}

// One persona's conversations, newest first, leaving out those without a user message.
export function historyForPersona(state: AppStateContext | null, personaName: string): History[] {
  if (state === null) return [];
  return historyOfPersona(state.history_context?.history ?? [], personaName);
}

export function historyOfPersona(history: readonly History[], personaName: string): History[] {
  return [...history]
    .reverse()
    .filter((entry) => entry.persona_name === personaName)
    .filter(hasUserContent);
}
