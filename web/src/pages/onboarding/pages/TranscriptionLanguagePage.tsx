import { useTranslation } from "react-i18next";
import { Check, Globe } from "lucide-react";
import { languageList } from "@/foundation/lib/languageList";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { appActions, useAppSelector } from "@/foundation/state";
import { OnboardingStep } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";

export function TranscriptionLanguagePage() {
  const { t } = useTranslation();
  const { updateLanguage } = appActions;
  const current = useAppSelector((state) => state?.language);
  return (
    <OnboardingStep
      testId="transcription-language"
      title={t("chooseLanguage")}
      description={t("selectLanguageForTranscription")}
      step={0}
      back="space"
      canContinue
      gradient="from-blue-500 to-purple-500"
      panel={
        <OnboardingStepIcon>
          <Globe />
        </OnboardingStepIcon>
      }
    >
      {/* As tall as the column leaves under the heading and above the footer. */}
      <div className="scrollbar-thin grid max-h-[calc(100vh-19rem)] grid-cols-2 gap-2 overflow-y-auto pr-1" data-testid="language-list">
        {languageList.map((entry) => (
          <button
            key={entry.code}
            type="button"
            aria-pressed={entry.code === current}
            onClick={() => void updateLanguage(entry.code)}
            className={mergeClassNames(
              "flex items-center gap-2 rounded-lg border px-3 py-2 text-left text-sm transition-colors hover:bg-accent",
              entry.code === current && "border-blue-400 bg-blue-50",
            )}
          >
            <span aria-hidden>{entry.flag}</span>
            <span className="flex-1">{entry.name}</span>
            {entry.code === current && <Check className="size-4 text-blue-500" />}
          </button>
        ))}
      </div>
    </OnboardingStep>
  );
}
