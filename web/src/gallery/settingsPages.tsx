import "@/styles/global.css";
import { HashRouter, Route, Routes } from "react-router";
import { mountPage } from "@/foundation/mountPage";
import { useAppState, useErrorToasts } from "@/foundation/state";
import { useDocumentTheme } from "@/foundation/theme";
import { AppToaster } from "@/foundation/ui/toast";
import { removeError } from "@/pages/common/removeError";
import { ModelsPage } from "@/pages/settings/models/ModelsPage";
import { ProvidersPage } from "@/pages/settings/models/ProvidersPage";
import { ToolServersPage } from "@/pages/settings/tool-servers/ToolServersPage";

// The model, persona and tool pages in a bare frame of the settings window's size,
// with its toasts and theme, for the browser tests.
function SettingsPages() {
  const { state } = useAppState();
  const theme = state?.context.recording_window_context.theme ?? null;
  useDocumentTheme(theme);
  useErrorToasts(state?.context.errors, removeError);
  return (
    <div className="grid h-screen grid-cols-[200px_1fr] overflow-hidden rounded-xl bg-background">
      <nav className="bg-background-surface" />
      <main className="col-start-2 row-start-1 min-h-0 min-w-0">
        <Routes>
          <Route path="/models/*" element={<ModelsPage />} />
          <Route path="/providers" element={<ProvidersPage />} />
          <Route path="/tools/*" element={<ToolServersPage />} />
        </Routes>
      </main>
      <AppToaster theme={theme === "Dark" ? "dark" : "light"} />
    </div>
  );
}

mountPage(HashRouter, "settings", <SettingsPages />);
