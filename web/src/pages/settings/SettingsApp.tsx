import { useTranslation } from "react-i18next";
import { Route, Routes } from "react-router";
import { TooltipProvider } from "@/foundation/ui/Tooltip";
import { useAppSelector, useErrorToasts } from "@/foundation/state";
import { useDocumentTheme } from "@/foundation/theme";
import { AppToaster } from "@/foundation/ui/Toast";
import { removeError } from "@/foundation/state/removeError";
import { DictionaryPage } from "./dictionary/DictionaryPage";
import { GeneralSettingsPage } from "./general/GeneralSettingsPage";
import { HistoryPage } from "./history/HistoryPage";
import { HomePage } from "./home/HomePage";
import { ModelsPage } from "./models/ModelsPage";
import { PersonasPage } from "./personas/PersonasPage";
import { SettingsSidebar } from "./shell/SettingsSidebar";
import { ToolServersPage } from "./tool-servers/ToolServersPage";
import { Card, CardHeader, CardTitle } from "./ui/Card";
import { SettingsPage, SettingsPageBody } from "./ui/Page";

// Reached only by setting the location fragment: no navigation entry leads here.
function ProvidersPage() {
  const { t } = useTranslation();
  return (
    <SettingsPage>
      <SettingsPageBody>
        <Card>
          <CardHeader>
            <CardTitle>{t("Providers")}</CardTitle>
          </CardHeader>
        </Card>
      </SettingsPageBody>
    </SettingsPage>
  );
}

// The settings window: the sidebar and the page of the current route. The model,
// persona and tool pages route their add and edit paths below their own.
// The first Tab stop: past the sidebar's window buttons, navigation and menus to the
// page itself. The routes live in the location fragment, so the link moves the focus
// instead of following its address.
function SkipToContent() {
  const { t } = useTranslation();
  return (
    <a
      href="#content"
      onClick={(event) => {
        event.preventDefault();
        document.getElementById("content")?.focus();
      }}
      className="sr-only z-50 rounded-full bg-primary px-3 py-2 text-[13px] font-medium text-primary-foreground focus:not-sr-only focus:absolute focus:left-3 focus:top-3"
    >
      {t("SkipToContent")}
    </a>
  );
}

export function SettingsApp() {
  const theme = useAppSelector((state) => state?.recording_window_context.theme ?? null);
  const errors = useAppSelector((state) => state?.errors);
  useDocumentTheme(theme);
  useErrorToasts(errors, removeError);
  return (
    <TooltipProvider delayDuration={200}>
      <AppToaster theme={theme === "Dark" ? "dark" : "light"} />
      <SkipToContent />
      <div className="grid h-screen grid-cols-[200px_1fr] overflow-hidden rounded-xl bg-background text-foreground">
        <SettingsSidebar />
        <main id="content" tabIndex={-1} className="h-screen min-w-0 overflow-hidden outline-none">
          <Routes>
            <Route index element={<HomePage />} />
            <Route path="settings" element={<GeneralSettingsPage />} />
            <Route path="models/*" element={<ModelsPage />} />
            <Route path="history" element={<HistoryPage />} />
            <Route path="personas/*" element={<PersonasPage />} />
            <Route path="providers" element={<ProvidersPage />} />
            <Route path="dictionary" element={<DictionaryPage />} />
            <Route path="tools/*" element={<ToolServersPage />} />
            <Route path="*" element={null} />
          </Routes>
        </main>
      </div>
    </TooltipProvider>
  );
}
