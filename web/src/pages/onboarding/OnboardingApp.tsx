import { useTranslation } from "react-i18next";
import { dragRegion } from "@/foundation/dragRegion";
import { X } from "@/foundation/icons";
import { useInterfaceLanguage } from "@/foundation/i18n/useInterfaceLanguage";
import { useAppState, useErrorToasts } from "@/foundation/state";
import { AppToaster } from "@/foundation/ui/toast";
import { InterfaceLanguageSelect } from "@/window-management/InterfaceLanguageSelect";
import { WindowCloseButton } from "@/window-management/window-buttons";
import { LiveStateSummary } from "../common/LiveStateSummary";
import { removeError } from "../common/removeError";

// The onboarding window is always light: its document carries no scheme class.
export function OnboardingApp() {
  const { t } = useTranslation();
  const { language, onLanguageChange } = useInterfaceLanguage();
  const { state, closeOnboardingWindow } = useAppState();
  useErrorToasts(state?.context.errors, removeError);
  return (
    <div className="flex h-screen flex-col rounded-2xl bg-white text-foreground">
      <AppToaster theme="light" />
      <div {...dragRegion} className="flex h-[30px] items-center px-3">
        <WindowCloseButton aria-label="Close" onClick={() => void closeOnboardingWindow()}>
          <X />
        </WindowCloseButton>
      </div>
      <main className="flex max-w-lg flex-1 flex-col gap-4 px-10 py-6">
        <h1 className="text-2xl font-semibold">{t("welcomeToDravik")}</h1>
        <p className="text-sm text-muted-foreground">{t("DravikDescription")}</p>
        <InterfaceLanguageSelect value={language} onChange={onLanguageChange} />
        <LiveStateSummary noPersonaText="No Persona" />
      </main>
    </div>
  );
}
