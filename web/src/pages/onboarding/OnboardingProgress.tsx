import { motion } from "motion/react";
import { useTranslation } from "react-i18next";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

export function OnboardingProgress({ currentStep, totalSteps = 7 }: { currentStep: number; totalSteps?: number }) {
  const { t } = useTranslation();
  return (
    <div
      className="flex items-center gap-2"
      role="progressbar"
      aria-label={t("Setup progress")}
      aria-valuemin={1}
      aria-valuemax={totalSteps}
      aria-valuenow={currentStep + 1}
    >
      {Array.from({ length: totalSteps }, (_, step) =>
        step === currentStep ? (
          <motion.span
            key={step}
            data-current
            className="size-2 rounded-full bg-yellow-400"
            animate={{ scale: [1, 1.2, 1] }}
            // A pulse as the step comes in, then still: the page may wait long for the person.
            transition={{ duration: 0.5, repeat: 2 }}
          />
        ) : (
          <span key={step} className={mergeClassNames("size-2 rounded-full bg-neutral-300")} />
        ),
      )}
    </div>
  );
}
