import { contentParts, isTextContent } from "@/foundation/lib/typeGuards";
import type { ConversationMessage, History } from "@/foundation/state";

function firstUserMessage(entry: History): ConversationMessage | undefined {
  return entry.conversation.find((message) => message.role === "user");
}

// A history entry by its title, else the first text of its first user message.
export function historyLabel(entry: History): string {
  if (entry.title) return entry.title;
  const message = firstUserMessage(entry);
  return contentParts(message).find(isTextContent)?.text || "No messages";
}
