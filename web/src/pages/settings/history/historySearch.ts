import { contentParts, isTextContent } from "@/foundation/lib/typeGuards";
import type { History } from "@/foundation/state";

export interface IndexedEntry {
  entry: History;
  // Holds a tool call, a tool result or an image: shown whatever the search text.
  always: boolean;
  // The lower-case texts of the entry's text parts, kept apart by a character no
  // search text holds, so that no match spans two texts.
  text: string;
  hasText: boolean;
}

const separator = "\u0000";

// Newest first: the back end appends new entries at the end.
export function indexHistory(history: History[]): IndexedEntry[] {
  const out: IndexedEntry[] = [];
  for (let i = history.length - 1; i >= 0; i -= 1) {
    const entry = history[i]!;
    let always = false;
    const texts: string[] = [];
    for (const message of entry.conversation ?? []) {
      if (message.role === "tool" || "tool_calls" in message) always = true;
      for (const part of contentParts(message)) {
        if (isTextContent(part)) texts.push(part.text.toLowerCase());
        else if (part?.type === "image_url") always = true;
      }
    }
    out.push({ entry, always, text: texts.join(separator), hasText: texts.length > 0 });
  }
  return out;
}

export function filterHistory(index: IndexedEntry[], search: string, persona: string | null): History[] {
  const needle = search.toLowerCase();
  if (needle === "" && persona === null) return index.map((item) => item.entry);
  const out: History[] = [];
  for (const item of index) {
    if (persona !== null && item.entry.persona_name !== persona) continue;
    if (item.always || (item.hasText && item.text.includes(needle))) out.push(item.entry);
  }
  return out;
}

// The entry's title, or its first user text, or none.
export function entryTitle(entry: History): string | null {
  if (entry.title !== null && entry.title !== undefined) return entry.title;
  const first = (entry.conversation ?? []).find((message) => message.role === "user" && contentParts(message).some(isTextContent));
  const part = first ? contentParts(first)[0] : undefined;
  return isTextContent(part) ? part.text : null;
}
