import { useTranslation } from "react-i18next";
import { useInterfaceLanguage } from "@/foundation/i18n/useInterfaceLanguage";
import { Button } from "@/foundation/ui/Button";
import { InterfaceLanguageSelect } from "@/foundation/i18n/InterfaceLanguageSelect";
import { Halos, Logo, LogoTiles } from "../Decorations";
import { ArrowRight } from "lucide-react";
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
