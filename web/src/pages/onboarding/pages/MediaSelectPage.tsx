import { useTranslation } from "react-i18next";
import { Mic } from "lucide-react";
import { appActions, useAppSelector } from "@/foundation/state";
import { Label } from "@/foundation/ui/Label";
import { RadioGroup, RadioGroupItem } from "@/foundation/ui/RadioGroup";
import { useAudioDevices } from "@/foundation/useAudioDevices";
import { Halos } from "../Decorations";
import { OnboardingStep, TipBox } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";

export function MediaSelectPage() {
  const { t } = useTranslation();
  const { updateInputDevice } = appActions;
  const { devices } = useAudioDevices();
  const selected = useAppSelector((state) => state?.input_device ?? null);
  return (
    <OnboardingStep
      testId="media-select"
      title={t("selectMicrophone")}
      description={t("chooseMicrophoneForVoiceInput")}
      step={1}
      canContinue={selected !== null}
      gradient="from-yellow-400 to-orange-500"
      panel={
        <>
          <Halos />
          <OnboardingStepIcon>
            <Mic />
          </OnboardingStepIcon>
        </>
      }
    >
      <RadioGroup
        value={selected ?? ""}
        onValueChange={(name) => void updateInputDevice(name)}
        className="scrollbar-thin max-h-[20vh] overflow-y-auto pr-1"
      >
        {devices.map((device, index) => (
          <div key={device.name} className="flex items-center gap-3 rounded-lg border px-3 py-2">
            <RadioGroupItem value={device.name} id={`device-${index}`} />
            <Label htmlFor={`device-${index}`} className="flex-1 cursor-pointer py-1">
              {device.label}
            </Label>
          </div>
        ))}
      </RadioGroup>
      <TipBox tip="microphoneTip" />
    </OnboardingStep>
  );
}
