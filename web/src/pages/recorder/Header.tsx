import { History, SquarePen, Wifi } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { languageList } from "@/foundation/lib/languageList";
import { appActions, useAppSelector, useHasConversationStarted, useHistoryForPersona } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { historyLabel } from "@/conversation/messageLabel";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/foundation/ui/Tooltip";
import { Menu, MenuContent, MenuItem, MenuLabel, MenuTrigger } from "@/foundation/ui/Menu";
import { useOnlineStatus } from "./useOnlineStatus";

const appear = { initial: { opacity: 0, scale: 0.8 }, animate: { opacity: 1, scale: 1 }, exit: { opacity: 0, scale: 0.8 } };

function HeaderTooltip({ text, children }: { text: string; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent>{text}</TooltipContent>
    </Tooltip>
  );
}

export function NewChatButton() {
  const { t } = useTranslation();
  const { startNewConversation } = appActions;
  return (
    <HeaderTooltip text={t("startNewConversation")}>
      <Button
        variant="ghost"
        size="xxs"
        className="no-drag"
        aria-label={t("startNewConversation")}
        onClick={() => void startNewConversation()}
      >
        <SquarePen />
      </Button>
    </HeaderTooltip>
  );
}

export function RecentChatsMenu() {
  const { t } = useTranslation();
  const { loadHistoryConversation } = appActions;
  const personaName = useAppSelector((state) => state?.active_persona?.name ?? "Default");
  const entries = useHistoryForPersona(personaName).slice(0, 4);
  return (
    <Menu>
      <HeaderTooltip text={t("recentChats")}>
        <MenuTrigger asChild>
          <Button variant="ghost" size="xxs" className="no-drag" aria-label={t("recentChats")}>
            <History />
          </Button>
        </MenuTrigger>
      </HeaderTooltip>
      <MenuContent align="end">
        <MenuLabel>{t("recentChats")}</MenuLabel>
        {entries.map((entry) => (
          <MenuItem key={entry.id} onSelect={() => void loadHistoryConversation(entry.id)}>
            <span className="max-w-[230px] truncate">{historyLabel(entry)}</span>
          </MenuItem>
        ))}
      </MenuContent>
    </Menu>
  );
}

export function LanguageSwitch() {
  const { t } = useTranslation();
  const { updateLanguage } = appActions;
  const language = useAppSelector((state) => state?.language);
  const preferredLanguages = useAppSelector((state) => state?.preferred_languages);
  if (language === undefined || preferredLanguages === undefined) return null;
  const current = languageList.find((entry) => entry.code === language);
  if (!current) return null;
  const preferred = preferredLanguages.flatMap((code) => languageList.filter((entry) => entry.code === code));
  if (preferred.length <= 1) {
    return (
      <span className="pointer-events-none text-sm" data-testid="language-flag" aria-label={`${t("currentLanguage")}: ${current.name}`}>
        {current.flag}
      </span>
    );
  }
  return (
    <Menu>
      <HeaderTooltip text={t("switchLanguage")}>
        <MenuTrigger asChild>
          <Button variant="ghost" size="xxs" className="no-drag text-sm" aria-label={t("switchLanguage")} data-testid="language-flag">
            {current.flag}
          </Button>
        </MenuTrigger>
      </HeaderTooltip>
      <MenuContent align="end">
        <MenuLabel>{t("selectLanguage")}</MenuLabel>
        {preferred.map((entry) => (
          <MenuItem key={entry.code} onSelect={() => void updateLanguage(entry.code)}>
            <span>{entry.flag}</span>
            {entry.name}
          </MenuItem>
        ))}
      </MenuContent>
    </Menu>
  );
}

function ConnectionIcon() {
  const { t } = useTranslation();
  const online = useOnlineStatus();
  const title = online === null ? t("Checking the connection...") : online ? t("connected") : t("disconnected");
  const colour = online === null ? "text-muted-foreground" : online ? "text-green-500" : "text-red-500";
  return (
    <span title={title} aria-label={title} role="img" data-testid="connection" data-online={online ?? "unknown"}>
      <Wifi className={`h-3.5 w-3.5 ${colour}`} />
    </span>
  );
}

// The right end of the header: chat controls once a conversation has begun, the
// transcription language and the connection.
export function HeaderActions() {
  const hasConversationStarted = useHasConversationStarted();
  return (
    <div className="flex items-center gap-1">
      <AnimatePresence>
        {hasConversationStarted && (
          <motion.span key="new-chat" {...appear} transition={{ duration: 0.2, delay: 0.1 }}>
            <NewChatButton />
          </motion.span>
        )}
        {hasConversationStarted && (
          <motion.span key="recent-chats" {...appear} transition={{ duration: 0.2 }}>
            <RecentChatsMenu />
          </motion.span>
        )}
      </AnimatePresence>
      <LanguageSwitch />
      <ConnectionIcon />
    </div>
  );
}
