import { motion } from "motion/react";
import { Children, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { dragRegion } from "@/foundation/dragRegion";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { Button } from "@/foundation/ui/Button";
import { OnboardingProgress } from "./OnboardingProgress";
import { useOnboardingNavigation } from "./routes";

export interface OnboardingStepProps {
  title: ReactNode;
  description: ReactNode;
  // Each child slides and fades in after the one before it.
  children?: ReactNode;
  // The progress dot of the page; no dots when absent.
  step?: number;
  // "none": no Back; "space": an empty place where Back would be.
  back?: "button" | "space" | "none";
  // Absent: the page has no Continue.
  canContinue?: boolean;
  // The page's colours: Continue's and the right panel's gradient.
  gradient: string;
  continueClassName?: string;
  panel: ReactNode;
  // Where the page ends without a footer (welcome and sign-in pages).
  footer?: boolean;
  testId: string;
}

export function OnboardingStep({
  title,
  description,
  children,
  step,
  back = "button",
  canContinue,
  gradient,
  continueClassName,
  panel,
  footer = true,
  testId,
}: OnboardingStepProps) {
  const { t } = useTranslation();
  const { onBack, onNext } = useOnboardingNavigation();
  return (
    <div className="grid h-full grid-cols-2" data-testid={testId}>
      <section {...dragRegion} className="flex min-h-0 flex-col px-12 pb-8 pt-6">
        <header {...dragRegion} className="max-w-[32rem] space-y-2">
          <h1 className="text-3xl font-semibold tracking-tight">{title}</h1>
          <p className="text-sm text-muted-foreground">{description}</p>
        </header>
        <div {...dragRegion} className="mt-8 flex min-h-0 flex-1 flex-col gap-4">
          {Children.toArray(children).map((child, index) => (
            <motion.div
              key={index}
              className="min-h-0"
              initial={{ opacity: 0, y: 12 }}
              animate={{ opacity: 1, y: 0 }}
              transition={{ delay: 0.1 + index * 0.05 }}
            >
              {child}
            </motion.div>
          ))}
        </div>
        {footer && (
          <footer {...dragRegion} className="mt-6 flex items-center justify-between">
            {back === "button" ? (
              <Button variant="ghost" size="sm" onClick={onBack}>
                {t("back")}
              </Button>
            ) : (
              <span className="h-9 w-[36px]" />
            )}
            {step !== undefined && <OnboardingProgress currentStep={step} />}
            {canContinue !== undefined ? (
              <Button
                size="sm"
                className={mergeClassNames("border-0 bg-gradient-to-r text-white", gradient, continueClassName)}
                disabled={!canContinue}
                onClick={() => onNext()}
              >
                {t("continue")}
              </Button>
            ) : (
              <span className="h-9 w-[36px]" />
            )}
          </footer>
        )}
      </section>
      <aside
        {...dragRegion}
        className={mergeClassNames("relative m-2 flex items-center justify-center overflow-hidden rounded-xl bg-gradient-to-br", gradient)}
      >
        {panel}
      </aside>
    </div>
  );
}

export function TipBox({ tip }: { tip: string }) {
  const { t } = useTranslation();
  return (
    <motion.p
      className="rounded-lg bg-sky-50 px-4 py-3 text-sm text-sky-900"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ delay: 0.4 }}
    >
      {t("tip")}: {t(tip)}
    </motion.p>
  );
}
