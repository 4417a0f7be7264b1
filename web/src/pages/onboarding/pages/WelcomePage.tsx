import { useTranslation } from "react-i18next";
import { useInterfaceLanguage } from "@/foundation/i18n/useInterfaceLanguage";
import { Button } from "@/foundation/ui/button";
import { InterfaceLanguageSelect } from "@/window-management/InterfaceLanguageSelect";
import { Halos, Logo, LogoTiles } from "../decorations";
import { ArrowRight } from "../icons";
import { OnboardingStep } from "../OnboardingStep";
import { useOnboardingNavigation } from "../routes";

export function WelcomePage() {
  const { t } = useTranslation();
  const { onNext } = useOnboardingNavigation();
  const { language, onLanguageChange } = useInterfaceLanguage();
  return (
    <OnboardingStep
      testId="welcome"
      title={t("welcomeToDravik")}
      description={t("DravikDescription")}
      footer={false}
      gradient="from-violet-500 to-amber-400"
      panel={
        <>
          <LogoTiles />
          <Halos />
          <Logo />
        </>
      }
    >
      <Button fullWidth className="bg-gradient-to-r from-violet-500 to-amber-400 border-0 text-white" onClick={() => onNext()}>
        {t("getStarted")}
        <ArrowRight />
      </Button>
      <InterfaceLanguageSelect value={language} onChange={onLanguageChange} />
    </OnboardingStep>
  );
}
