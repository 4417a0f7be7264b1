import { useTranslation } from "react-i18next";
import { dragRegion } from "@/foundation/dragRegion";
import { Minus, X } from "@/foundation/icons";
import { useInterfaceLanguage } from "@/foundation/i18n/useInterfaceLanguage";
import { useAppState, useErrorToasts } from "@/foundation/state";
import { useDocumentTheme } from "@/foundation/theme";
import { AppToaster } from "@/foundation/ui/toast";
import { InterfaceLanguageSelect } from "@/window-management/InterfaceLanguageSelect";
import { WindowCloseButton, WindowMinimizeButton } from "@/window-management/window-buttons";
import { LiveStateSummary } from "../common/LiveStateSummary";
import { removeError } from "../common/removeError";

export function SettingsApp() {
  const { t } = useTranslation();
  const { language, onLanguageChange } = useInterfaceLanguage();
  const { state, closeSettingsWindow, minimizeSettingsWindow } = useAppState();
  const theme = state?.context.recording_window_context.theme ?? null;
  useDocumentTheme(theme);
  useErrorToasts(state?.context.errors, removeError);
  return (
    <div className="flex h-screen flex-col bg-background">
      <AppToaster theme={theme === "Dark" ? "dark" : "light"} />
      <header {...dragRegion} className="flex h-10 items-center gap-2 px-4">
        <WindowCloseButton aria-label={t("Close")} onClick={() => void closeSettingsWindow()}>
          <X />
        </WindowCloseButton>
        <WindowMinimizeButton aria-label={t("Minimize")} onClick={() => void minimizeSettingsWindow()}>
          <Minus />
        </WindowMinimizeButton>
      </header>
      <main className="flex flex-1 flex-col gap-4 px-6 py-4">
        <h1 {...dragRegion} className="text-base font-semibold">
          {t("Settings")}
        </h1>
        <p className="text-[13px] text-muted-foreground">{t("SettingsDescription")}</p>
        <LiveStateSummary noPersonaText={t("NoPersona")} />
      </main>
      <footer className="flex items-center px-6 py-4">
        <InterfaceLanguageSelect value={language} onChange={onLanguageChange} />
      </footer>
    </div>
  );
}
