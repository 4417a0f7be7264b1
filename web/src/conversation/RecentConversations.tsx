import { motion } from "motion/react";
import { useTranslation } from "react-i18next";
import { MessageSquare } from "lucide-react";
import { appActions, useAppSelector, useHistoryForPersona } from "@/foundation/state";
import { historyLabel } from "./messageLabel";

// The empty conversation: the persona's last chats, or how to begin.
export function RecentConversations() {
  const { t } = useTranslation();
  const { loadHistoryConversation } = appActions;
  const personaName = useAppSelector((state) => state?.active_persona?.name ?? "");
  const entries = useHistoryForPersona(personaName).slice(0, 4);
  if (entries.length === 0) {
    return (
      <motion.p
        initial={{ opacity: 0, y: 10 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.3 }}
        className="m-auto max-w-[80%] text-center text-sm text-muted-foreground"
      >
        {t("startNewConversationByTalkingOrWriting")}
      </motion.p>
    );
  }
  return (
    <motion.div
      initial={{ opacity: 0, y: 15 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3 }}
      className="flex flex-col gap-1 py-2"
    >
      <h3 className="px-1 text-xs font-semibold text-muted-foreground">{t("recentConversations")}</h3>
      {entries.map((entry, index) => (
        <motion.button
          key={entry.id}
          type="button"
          initial={{ opacity: 0, x: 10 }}
          animate={{ opacity: 1, x: 0 }}
          transition={{ duration: 0.2, delay: index * 0.05 }}
          onClick={() => void loadHistoryConversation(entry.id)}
          className="no-drag flex items-center gap-2 rounded-lg px-2 py-1 text-left text-sm text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          <MessageSquare className="h-3.5 w-3.5 shrink-0" />
          <span className="truncate">{historyLabel(entry)}</span>
        </motion.button>
      ))}
    </motion.div>
  );
}
