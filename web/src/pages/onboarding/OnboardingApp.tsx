import { Route, Routes } from "react-router";
import { dragRegion } from "@/foundation/dragRegion";
import { X } from "lucide-react";
import { appActions, useAppSelector, useErrorToasts } from "@/foundation/state";
import { AppToaster } from "@/foundation/ui/Toast";
import { WindowCloseButton } from "@/foundation/window/WindowButtons";
import { removeError } from "@/foundation/state/removeError";
import { FinishedPage } from "./pages/FinishedPage";
import { LoginPage } from "./pages/LoginPage";
import { MediaSelectPage } from "./pages/MediaSelectPage";
import { PermissionsPage } from "./pages/PermissionsPage";
import { PersonaSelectPage } from "./pages/PersonaSelectPage";
import { TranscriptionLanguagePage } from "./pages/TranscriptionLanguagePage";
import { TranscriptionModelsPage } from "./pages/TranscriptionModelsPage";
import { TranscriptionRunPage } from "./pages/TranscriptionRunPage";
import { TransformationRunPage } from "./pages/TransformationRunPage";
import { VerifyCodePage } from "./pages/VerifyCodePage";
import { WelcomePage } from "./pages/WelcomePage";
import { onboardingRoutes as routes, useResumedRoute } from "./routes";
import { useInterfaceLanguage } from "@/foundation/i18n/useInterfaceLanguage";

// The onboarding window is always light: its document carries no scheme class.
export function OnboardingApp() {
  const errors = useAppSelector((state) => state?.errors);
  useInterfaceLanguage();
  useErrorToasts(errors, removeError);
  useResumedRoute();
  return (
    <div className="flex h-screen flex-col overflow-hidden rounded-2xl bg-white text-foreground">
      <AppToaster theme="light" />
      <div {...dragRegion} className="flex h-[30px] shrink-0 items-center px-3">
        <WindowCloseButton aria-label="Close" onClick={() => void appActions.closeOnboardingWindow()}>
          <X />
        </WindowCloseButton>
      </div>
      <main className="min-h-0 flex-1">
        <Routes>
          <Route index element={<WelcomePage />} />
          <Route path={routes.login} element={<LoginPage />} />
          <Route path={routes.verifyCode} element={<VerifyCodePage />} />
          <Route path={routes.transcriptionLanguage} element={<TranscriptionLanguagePage />} />
          <Route path={routes.mediaSelect} element={<MediaSelectPage />} />
          <Route path={routes.permissions} element={<PermissionsPage />} />
          <Route path={routes.transcriptionModels} element={<TranscriptionModelsPage />} />
          <Route path={routes.transcriptionRun} element={<TranscriptionRunPage />} />
          <Route path={routes.personaSelect} element={<PersonaSelectPage />} />
          <Route path={routes.transformationRun} element={<TransformationRunPage />} />
          <Route path={routes.onboardingFinished} element={<FinishedPage />} />
        </Routes>
      </main>
    </div>
  );
}
