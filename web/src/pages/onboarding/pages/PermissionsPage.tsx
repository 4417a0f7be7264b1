import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { sendEvent, useAppSelector } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Keyboard, Mic, ShieldCheck, type LucideIcon } from "lucide-react";
import { OnboardingStep } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";

const checkAccessibility = () => sendEvent("ActionCheckAccessibilityPermission");

function PermissionRow({
  icon: Icon,
  title,
  text,
  granted,
  requesting,
  onRequest,
}: {
  icon: LucideIcon;
  title: string;
  text: string;
  granted: boolean;
  requesting: boolean;
  onRequest: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center gap-4 rounded-xl border px-4 py-4" data-testid="permission">
      <span className="flex size-10 shrink-0 items-center justify-center rounded-full bg-teal-50 text-teal-600">
        <Icon className="size-5" />
      </span>
      <div className="flex-1 space-y-1">
        <p className="text-sm font-medium">{title}</p>
        <p className="text-xs text-muted-foreground">{text}</p>
      </div>
      {granted ? (
        <span className="rounded-full bg-emerald-100 px-3 py-1 text-xs font-medium text-emerald-800">{t("granted")}</span>
      ) : (
        <Button variant="outline" size="sm" disabled={requesting} onClick={onRequest}>
          {t("grantAccess")}
        </Button>
      )}
    </div>
  );
}

export function PermissionsPage() {
  const { t } = useTranslation();
  const [requesting, setRequesting] = useState(false);
  const granted = useAppSelector((state) => state?.permissions_context.accessibility === true);
  const microphoneGranted = useAppSelector((state) => state?.permissions_context.microphone === true);
  useEffect(() => {
    void checkAccessibility();
    void sendEvent("ActionCheckMicrophonePermission");
  }, []);
  useEffect(() => {
    if (granted) return;
    const timer = setInterval(() => {
      console.log("checkAccessibilityPermission");
      void checkAccessibility();
    }, 1000);
    return () => clearInterval(timer);
  }, [granted]);
  const request = async () => {
    // Stays set while the page is shown: the answer comes back through the state.
    setRequesting(true);
    await sendEvent("ActionRequestAccessibilityPermission").catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 1000));
  };
  return (
    <OnboardingStep
      testId="permissions"
      title={t("appPermissions")}
      description={t("appPermissionsDescription")}
      step={2}
      canContinue={granted}
      gradient="from-teal-500 to-emerald-500"
      panel={
        <span className="flex size-40 items-center justify-center rounded-full bg-teal-600/60">
          <OnboardingStepIcon>
            <ShieldCheck />
          </OnboardingStepIcon>
        </span>
      }
    >
      <PermissionRow
        icon={Mic}
        title={t("microphoneAccess")}
        text={t("microphoneAccessDescription")}
        granted={microphoneGranted}
        requesting={false}
        onRequest={() => void sendEvent("ActionRequestMicrophonePermission")}
      />
      <PermissionRow
        icon={Keyboard}
        title={t("keyboardMonitoring")}
        text={t("keyboardMonitoringDescription")}
        granted={granted}
        requesting={requesting}
        onRequest={() => void request()}
      />
    </OnboardingStep>
  );
}
