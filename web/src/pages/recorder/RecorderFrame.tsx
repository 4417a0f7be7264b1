import type { CSSProperties, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { dragRegion } from "@/foundation/dragRegion";
import { Maximize2, Minus, X } from "lucide-react";
import { useInterfaceLanguage } from "@/foundation/i18n/useInterfaceLanguage";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector, useHasConversationStarted } from "@/foundation/state";
import { HeaderActions } from "./Header";
import { useShine } from "./shine";
import { initialWindowContext, showsFullFrame } from "./windowState";

const windowButton =
  "no-drag flex h-3 w-3 items-center justify-center rounded-full bg-muted-foreground/30 text-transparent transition-colors [&_svg]:size-2";

const frameSizes = { "--header-height": "36px", "--footer-height": "89px" } as CSSProperties;

// The window's rounded panel and header; the compact bar draws its own.
export function RecorderFrame({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  useInterfaceLanguage();
  const { closeRecordingWindow, toggleMinimized } = appActions;
  const hasConversationStarted = useHasConversationStarted();
  const windowContext = useAppSelector((state) => state?.recording_window_context ?? initialWindowContext);
  const shine = useShine(2000, 5000);
  if (!showsFullFrame(windowContext)) return <>{children}</>;
  return (
    <div className="flex h-screen flex-col overflow-hidden rounded-3xl border bg-background text-foreground" style={frameSizes}>
      <header {...dragRegion} className="relative flex h-[var(--header-height)] shrink-0 items-center justify-between px-3">
        <div {...dragRegion} className="flex items-center gap-1.5">
          <button
            type="button"
            aria-label={t("close")}
            className={mergeClassNames(windowButton, "hover:bg-red-500 hover:text-red-950")}
            onClick={() => void closeRecordingWindow()}
          >
            <X />
          </button>
          <button
            type="button"
            aria-label="Minimize"
            className={mergeClassNames(windowButton, "hover:bg-yellow-400 hover:text-yellow-950")}
            onClick={() => void toggleMinimized()}
          >
            {windowContext.minimized ? <Maximize2 /> : <Minus />}
          </button>
        </div>
        {!hasConversationStarted && (
          <span {...dragRegion} ref={shine} className="text-shine absolute left-1/2 -translate-x-1/2 text-sm font-semibold">
            Dravik
          </span>
        )}
        <HeaderActions />
      </header>
      {children}
    </div>
  );
}
