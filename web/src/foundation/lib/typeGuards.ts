import type { ChallengeCondition, ChatCompletionMessageContent, ConversationMessage, MCPServerKind } from "../state/types";

type Maybe<T> = T | null | undefined;

export function isLocalServer(kind: Maybe<MCPServerKind>): kind is Extract<MCPServerKind, { Local: unknown }> {
  return typeof kind === "object" && kind !== null && "Local" in kind && kind.Local != null;
}

export function isExternalServer(kind: Maybe<MCPServerKind>): kind is Extract<MCPServerKind, { External: unknown }> {
  return typeof kind === "object" && kind !== null && "External" in kind && kind.External != null;
}

export function isProgressGoal(condition: Maybe<ChallengeCondition>): condition is Extract<ChallengeCondition, { type: "ProgressGoal" }> {
  return typeof condition === "object" && condition !== null && condition.type === "ProgressGoal";
}

export function isTextContent(part: Maybe<ChatCompletionMessageContent>): part is Extract<ChatCompletionMessageContent, { type: "text" }> {
  return typeof part === "object" && part !== null && part.type === "text";
}

// A message's content parts: none for a message without them, or with content
// the back end wrote in another shape (a tool result's text, a lone part).
export function contentParts(message: Maybe<ConversationMessage>): ChatCompletionMessageContent[] {
  const content: unknown = message && "content" in message ? message.content : undefined;
  return Array.isArray(content) ? content : [];
}
