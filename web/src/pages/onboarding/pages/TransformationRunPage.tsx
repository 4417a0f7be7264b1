import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Maximize2, MessageSquare, Mic } from "lucide-react";
import { keyToIcon } from "@/foundation/lib/shortcutDisplay";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { useAppSelector } from "@/foundation/state";
import { KeyCap, ShortcutKeys } from "@/foundation/ui/Blocks";
import { Bubbles } from "../Decorations";
import { OnboardingStep } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";

function StepCard(props: { number: number; subStep: number; icon: ReactNode; title: string; text: string; keys: string[] }) {
  const { number, subStep, icon, title, text, keys } = props;
  const current = number === subStep;
  return (
    <div
      data-testid={`conversation-step-${number}`}
      data-current={current}
      className={mergeClassNames(
        "flex items-start gap-3 rounded-xl border px-4 py-3 transition-opacity",
        // Steps still to come are muted in colour, not faded: faded text is unreadable.
        number > subStep && "text-muted-foreground",
        current && "border-blue-300 bg-blue-50",
      )}
    >
      <span
        className={mergeClassNames(
          "flex size-8 shrink-0 items-center justify-center rounded-full [&_svg]:size-4",
          current ? "bg-blue-500 text-white" : "bg-muted",
        )}
      >
        {icon}
      </span>
      <div className="flex-1 space-y-1">
        <p className="text-sm font-medium">
          {number}. {title}
        </p>
        <p className="text-xs text-muted-foreground">{text}</p>
      </div>
      <ShortcutKeys
        shortcuts={keys}
        renderShortcut={(key) => (
          <KeyCap className={current ? "border-blue-200 bg-blue-100 text-blue-800" : undefined}>{keyToIcon(key)}</KeyCap>
        )}
      />
    </div>
  );
}

export function TransformationRunPage() {
  const { t } = useTranslation();
  const [subStep, setSubStep] = useState(1);
  const conversationState = useAppSelector((state) => state?.conversation_context.state);
  const minimized = useAppSelector((state) => state?.recording_window_context.minimized);
  useEffect(() => {
    if (subStep === 1 && conversationState === "Listening") setSubStep(2);
    else if (subStep === 2 && minimized === false) setSubStep(3);
    else if (subStep === 3 && conversationState === "Idle") setSubStep(4);
  }, [conversationState, minimized, subStep]);
  const persona = useAppSelector((state) => state?.active_persona?.name ?? "");
  const recording = useAppSelector((state) => state?.shortcuts.recording) ?? [];
  const toggle = useAppSelector((state) => state?.shortcuts.toggle_minimized) ?? [];
  // Before the state arrives the conversation does not count as empty.
  const conversationEmpty = useAppSelector((state) => state !== null && state.conversation_context.conversation.length === 0);
  return (
    <OnboardingStep
      testId="transformation-run"
      title={t("testConversation")}
      description={t("followTheseStepsToTest", { persona })}
      step={6}
      canContinue={subStep === 4 && !conversationEmpty}
      gradient="from-blue-500 to-cyan-500"
      panel={
        <>
          <Bubbles />
          <OnboardingStepIcon>
            <MessageSquare />
          </OnboardingStepIcon>
        </>
      }
    >
      <StepCard
        number={1}
        subStep={subStep}
        icon={<Mic />}
        title={t("startRecording")}
        text={t("pressTheKeyboardShortcutToBeginVoiceRecording")}
        keys={recording}
      />
      <StepCard
        number={2}
        subStep={subStep}
        icon={<Maximize2 />}
        title={t("maximizeWindow")}
        text={t("maximizeTheWindowToSeeTheConversation")}
        keys={toggle}
      />
      <StepCard
        number={3}
        subStep={subStep}
        icon={<MessageSquare />}
        title={t("speakMessageAndStop")}
        text={t("speakMessageAndStopRecording", { persona })}
        keys={recording}
      />
    </OnboardingStep>
  );
}
