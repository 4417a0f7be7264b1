import { motion } from "motion/react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { dragRegion } from "@/foundation/dragRegion";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector, useConversationContext, useErrorToasts, useHasConversationStarted } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Camera, Copy } from "lucide-react";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/foundation/ui/Tooltip";
import { removeError } from "@/foundation/state/removeError";
import { ImageUploadButton } from "./ImageUploadButton";
import { MessageInputRow } from "./MessageInputRow";
import { PersonaBadge } from "./PersonaBadge";
import { withShortcut } from "./shortcutTooltip";
import { isBusy, StatusAnnouncement, StatusIndicator } from "./Status";

function FooterButton({
  text,
  className,
  disabled,
  onClick,
  children,
}: {
  text: string;
  className: string;
  disabled: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          variant="ghost"
          size="xxs"
          className={mergeClassNames("no-drag", className)}
          aria-label={text}
          disabled={disabled}
          onClick={onClick}
        >
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{text}</TooltipContent>
    </Tooltip>
  );
}

// The message area: newest content at the bottom, the view staying there as it grows.
export function RecorderWrapper({ personaMode, children }: { personaMode: boolean; children: ReactNode }) {
  const hasConversationStarted = useHasConversationStarted();
  return (
    <motion.div
      // Made afresh, fading in again, when the conversation begins or is cleared.
      key={String(hasConversationStarted)}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.3 }}
      data-testid="message-area"
      // The conversation is read out as it grows.
      role={personaMode ? undefined : "log"}
      aria-label={personaMode ? undefined : "Conversation"}
      className={mergeClassNames(
        "h-[calc(100vh-var(--header-height)-var(--footer-height)-2px)] px-3",
        personaMode ? "flex flex-col" : "scrollbar-custom flex flex-col-reverse overflow-y-auto scroll-smooth",
      )}
    >
      {children}
    </motion.div>
  );
}

export function RecorderLayout({ personaMode = false, children }: { personaMode?: boolean; children: ReactNode }) {
  const { t } = useTranslation();
  const { takeScreenshot, copyText } = appActions;
  const { recordingStatus } = useConversationContext();
  const errors = useAppSelector((state) => state?.errors);
  const hasPersona = useAppSelector((state) => Boolean(state?.active_persona));
  const shortcuts = useAppSelector((state) => state?.shortcuts);
  const screenshotState = useAppSelector((state) => state?.conversation_context?.screenshot_state);
  const copyTextState = useAppSelector((state) => state?.conversation_context?.copy_text_state);
  useErrorToasts(errors, removeError);
  if (screenshotState === undefined || copyTextState === undefined || shortcuts === undefined) return null;
  return (
    <>
      <RecorderWrapper personaMode={personaMode}>{children}</RecorderWrapper>
      <footer
        {...dragRegion}
        data-testid="recorder-footer"
        className={mergeClassNames("flex h-[var(--footer-height)] shrink-0 flex-col", isBusy(recordingStatus) && "opacity-70")}
      >
        <div {...dragRegion} className="flex h-9 items-center justify-between border-y px-3">
          <div className="flex items-center gap-2">
            <PersonaBadge />
            <StatusAnnouncement />
            {recordingStatus !== "idle" && <StatusIndicator />}
          </div>
          <div className="flex items-center gap-1">
            <ImageUploadButton />
            {hasPersona && (
              <>
                <FooterButton
                  text={withShortcut(t("takeScreenshot"), shortcuts.screenshot)}
                  className="text-violet"
                  disabled={screenshotState === "Screenshotting"}
                  onClick={() => void takeScreenshot()}
                >
                  <Camera />
                </FooterButton>
                <FooterButton
                  text={withShortcut(t("copyText"), shortcuts.copy_text)}
                  className="text-yellow"
                  disabled={copyTextState === "Copying"}
                  onClick={() => void copyText()}
                >
                  <Copy />
                </FooterButton>
              </>
            )}
          </div>
        </div>
        <div {...dragRegion} className="flex flex-1 items-center">
          <MessageInputRow />
        </div>
      </footer>
    </>
  );
}
