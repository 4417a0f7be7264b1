import { useTranslation } from "react-i18next";
import { Check, WandSparkles } from "lucide-react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { useAppSelector, usePersonas } from "@/foundation/state";
import { RadioGroup, RadioGroupItem } from "@/foundation/ui/RadioGroup";
import { Sparks } from "../Decorations";
import { OnboardingStep, TipBox } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";

const badges = [
  ["🌟", "bg-yellow-100"],
  ["🌈", "bg-blue-100"],
  ["🌿", "bg-green-100"],
  ["👻", "bg-purple-100"],
] as const;

export function PersonaSelectPage() {
  const { t } = useTranslation();
  const { changePersona } = usePersonas();
  const personas = useAppSelector((state) => state?.personas_context.personas) ?? [];
  const active = useAppSelector((state) => state?.active_persona?.id ?? null);
  return (
    <OnboardingStep
      testId="personas"
      title={t("personasSelection")}
      description={t("selectPersonaForConversation")}
      step={5}
      canContinue={active !== null}
      gradient="from-pink-500 to-rose-500"
      panel={
        <>
          <Sparks />
          <OnboardingStepIcon>
            <WandSparkles />
          </OnboardingStepIcon>
        </>
      }
    >
      <RadioGroup
        value={active ?? ""}
        onValueChange={(id) => void changePersona(id)}
        className="scrollbar-thin max-h-[34vh] overflow-y-auto pr-1"
      >
        {personas.map((persona, index) => {
          const [emoji, colour] = badges[index % 4]!;
          return (
            <label
              key={persona.id}
              className={mergeClassNames(
                "flex cursor-pointer items-center gap-3 rounded-xl border px-3 py-2",
                persona.id === active && "border-pink-300 bg-pink-50",
              )}
            >
              <RadioGroupItem value={persona.id} className="sr-only" />
              <span className={mergeClassNames("flex size-9 shrink-0 items-center justify-center rounded-full", colour)} aria-hidden>
                {emoji}
              </span>
              <span className="min-w-0 flex-1">
                <span className="block text-sm font-medium">{persona.name}</span>
                <span className="line-clamp-2 text-xs text-muted-foreground">{persona.system_prompt}</span>
              </span>
              {persona.id === active && <Check className="size-4 shrink-0 text-pink-500" />}
            </label>
          );
        })}
      </RadioGroup>
      <TipBox tip="personaTip" />
    </OnboardingStep>
  );
}
