import { useTranslation } from "react-i18next";
import { Maximize2, Settings2, Sparkles } from "lucide-react";
import { sendEvent, useAppSelector } from "@/foundation/state";
import { ShortcutKeys } from "@/foundation/ui/Blocks";
import { Button } from "@/foundation/ui/Button";
import { Halos, Logo } from "../Decorations";
import { OnboardingStep } from "../OnboardingStep";

function NextCard({ icon, title, text }: { icon: React.ReactNode; title: string; text: React.ReactNode }) {
  return (
    <div className="flex items-start gap-3 rounded-xl border px-4 py-3">
      <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-violet-100 text-violet-600 [&_svg]:size-4">
        {icon}
      </span>
      <div className="space-y-1">
        <p className="text-sm font-medium">{title}</p>
        <p className="text-xs text-muted-foreground">{text}</p>
      </div>
    </div>
  );
}

export function FinishedPage() {
  const { t } = useTranslation();
  const toggleKeys = useAppSelector((state) => state?.shortcuts.toggle_minimized) ?? [];
  // The shortcut as key caps, as the other pages show it, where the text names it.
  const mark = "\u0000";
  const [before, after = ""] = t("maximizeRecordingWindowDescription", { shortcut: mark }).split(mark);
  const shortcut = (
    <>
      {before}
      <ShortcutKeys shortcuts={toggleKeys} className="align-middle" />
      {after}
    </>
  );
  return (
    <OnboardingStep
      testId="onboarding-finished"
      title={t("allSet")}
      description={t("configurationComplete")}
      gradient="from-violet-500 to-fuchsia-500"
      panel={
        <>
          <Halos />
          <Logo />
        </>
      }
    >
      <NextCard icon={<Sparkles />} title={t("createPersona")} text={t("createPersonaDescription")} />
      <NextCard icon={<Settings2 />} title={t("configureShortcuts")} text={t("configureShortcutsDescription")} />
      <NextCard icon={<Maximize2 />} title={t("maximizeRecordingWindow")} text={shortcut} />
      <Button
        fullWidth
        className="border-0 bg-gradient-to-r from-violet-500 to-fuchsia-500 text-white"
        onClick={() => void sendEvent("FinishOnboarding")}
      >
        {t("letsGo")}
      </Button>
    </OnboardingStep>
  );
}
