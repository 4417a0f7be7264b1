import { useTranslation } from "react-i18next";
import { Mic } from "lucide-react";
import { keyToIcon } from "@/foundation/lib/shortcutDisplay";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { useAppSelector } from "@/foundation/state";
import { KeyCap, ShortcutKeys } from "@/foundation/ui/Blocks";
import { Textarea } from "@/foundation/ui/Textarea";
import { Bars } from "../Decorations";
import { OnboardingStep } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";

export function GreenKeys({ keys }: { keys: string[] }) {
  return (
    <ShortcutKeys
      shortcuts={keys}
      renderShortcut={(key) => <KeyCap className="border-emerald-200 bg-emerald-50 text-emerald-800">{keyToIcon(key)}</KeyCap>}
    />
  );
}

export function TranscriptionRunPage() {
  const { t } = useTranslation();
  const listening = useAppSelector((state) => state?.conversation_context.state === "Listening");
  const keys = useAppSelector((state) => state?.shortcuts.recording) ?? [];
  const transcribed = useAppSelector((state) => (state?.conversation_context.transcription_text ?? "") !== "");
  return (
    <OnboardingStep
      testId="transcription-run"
      title={t("testTranscription")}
      description={t("ensureVoiceTranscribedCorrectly")}
      step={4}
      canContinue={transcribed}
      gradient="from-green-500 to-teal-500"
      panel={
        <>
          <Bars active={listening} />
          <span
            data-testid="recording-indicator"
            data-listening={listening}
            className={mergeClassNames(
              "relative flex size-40 items-center justify-center rounded-full",
              listening ? "bg-red-500" : "bg-green-600/60",
            )}
          >
            {listening && (
              <>
                <span className="absolute inset-0 animate-ping rounded-full bg-red-400/60" />
                <span className="absolute -inset-6 animate-ping rounded-full bg-red-300/40 [animation-delay:300ms]" />
              </>
            )}
            <OnboardingStepIcon>
              <Mic className="relative" />
            </OnboardingStepIcon>
          </span>
        </>
      }
    >
      <ol className="space-y-2 rounded-xl border-2 border-dashed px-4 py-3 text-sm">
        <li>1. Click inside the text area</li>
        <li className="flex flex-wrap items-center gap-1">
          2. {t("press")} <GreenKeys keys={keys} /> {t("toStartRecording")}
        </li>
        <li>3. {t("saySomething")}</li>
        <li className="flex flex-wrap items-center gap-1">
          4. {t("press")} <GreenKeys keys={keys} /> {t("toStopRecording")}
        </li>
      </ol>
      <Textarea placeholder={t("cursorHere")} className="min-h-[96px]" />
      <p className="text-sm italic text-muted-foreground">{t("trySayingSomething")}</p>
    </OnboardingStep>
  );
}
