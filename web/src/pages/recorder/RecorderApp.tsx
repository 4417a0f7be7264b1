import { Route, Routes } from "react-router";
import { ConversationStateProvider, useAppSelector } from "@/foundation/state";
import { useDocumentTheme } from "@/foundation/theme";
import { AppToaster } from "@/foundation/ui/Toast";
import { ConversationList } from "@/conversation/ConversationList";
import { TooltipProvider } from "@/foundation/ui/Tooltip";
import { AudioDataProvider } from "./audio/AudioDataProvider";
import { MinimizedBar } from "./MinimizedBar";
import { PersonaPicker } from "./PersonaPicker";
import { RecorderFrame } from "./RecorderFrame";
import { RecorderLayout } from "./RecorderLayout";
import { RecorderRouteSync } from "./RecorderRouteSync";

export function RecorderApp() {
  const theme = useAppSelector((state) => state?.recording_window_context.theme ?? null);
  useDocumentTheme(theme);
  return (
    <ConversationStateProvider>
      <AudioDataProvider>
        <TooltipProvider delayDuration={300}>
          <AppToaster theme={theme === "Light" ? "light" : "dark"} />
          <RecorderRouteSync />
          <RecorderFrame>
            <Routes>
              <Route path="/minimized" element={<MinimizedBar />} />
              <Route
                path="/personas"
                element={
                  <RecorderLayout personaMode>
                    <PersonaPicker />
                  </RecorderLayout>
                }
              />
              <Route
                path="*"
                element={
                  <RecorderLayout>
                    <ConversationList />
                  </RecorderLayout>
                }
              />
            </Routes>
          </RecorderFrame>
        </TooltipProvider>
      </AudioDataProvider>
    </ConversationStateProvider>
  );
}
