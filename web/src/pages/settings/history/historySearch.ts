import { isTextContent } from "@/foundation/lib/typeGuards";
import type { ConversationMessage, History } from "@/foundation/state";

// What the search reads of an entry.
interface Searchable {
  // Holds a tool call, a tool result or an image: shown whatever the search text.
  always: boolean;
  // The lower-case texts of the entry's text parts, kept apart by a character no
  // search text holds, so that no match spans two texts.
  text: string;
  hasText: boolean;
}

const separator = "\u0000";

function parts(message: ConversationMessage) {
  return "content" in message && Array.isArray(message.content) ? message.content : [];
}

function readEntry(entry: History): Searchable {
  let always = false;
  const texts: string[] = [];
  for (const message of entry.conversation ?? []) {
    if (message.role === "tool" || "tool_calls" in message) always = true;
    for (const part of parts(message)) {
      if (isTextContent(part)) texts.push(part.text.toLowerCase());
      else if (part?.type === "image_url") always = true;
    }
  }
  return { always, text: texts.join(separator), hasText: texts.length > 0 };
}

// Read at the first search that needs an entry and kept while the entry lives: a
// state patch leaves the entries it does not touch as the same objects, so only new
// or changed entries are read again.
const searchables = new WeakMap<History, Searchable>();

function searchable(entry: History): Searchable {
  let found = searchables.get(entry);
  if (found === undefined) {
    found = readEntry(entry);
    searchables.set(entry, found);
  }
  return found;
}

// Newest first: the back end appends new entries at the end.
export const newestFirst = (history: History[]): History[] => history.slice().reverse();

export function filterHistory(entries: History[], search: string, persona: string | null): History[] {
  const needle = search.toLowerCase();
  if (needle === "" && persona === null) return entries;
  return entries.filter((entry) => {
    if (persona !== null && entry.persona_name !== persona) return false;
    const { always, hasText, text } = searchable(entry);
    return always || (hasText && text.includes(needle));
  });
}

// The entry's title, or its first user text, or none.
export function entryTitle(entry: History): string | null {
  if (entry.title !== null && entry.title !== undefined) return entry.title;
  const first = (entry.conversation ?? []).find((message) => message.role === "user" && parts(message).some(isTextContent));
  const part = first ? parts(first)[0] : undefined;
  return isTextContent(part) ? part.text : null;
}
