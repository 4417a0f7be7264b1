import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import type { History } from "@/foundation/state";

interface Value {
  conversation: History | null;
  setConversation: (entry: History | null) => void;
}

const HistoryConversationContext = createContext<Value | undefined>(undefined);

// The selected history entry of the page.
export function HistoryConversationProvider({ children }: { children: ReactNode }) {
  const [conversation, setConversation] = useState<History | null>(null);
  const value = useMemo(() => ({ conversation, setConversation }), [conversation]);
  return <HistoryConversationContext.Provider value={value}>{children}</HistoryConversationContext.Provider>;
}

export function useHistoryConversation(): Value {
  const value = useContext(HistoryConversationContext);
  if (value === undefined) throw new Error("useHistoryConversation must be used within a HistoryConversationProvider");
  return value;
}
