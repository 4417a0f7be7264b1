import { useEffect, useRef, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { useLocation } from "react-router";
import { sendEvent, useAppSelector } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { showErrorToast, showSuccessToast } from "@/foundation/ui/Toast";
import { Input } from "@/foundation/ui/Input";
import { Sparks } from "../Decorations";
import { ArrowRight, BadgeCheck } from "lucide-react";
import { OnboardingStep } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";
import { useOnboardingNavigation } from "../routes";

export function VerifyCodePage() {
  const { t } = useTranslation();
  const { onBack, onNext } = useOnboardingNavigation();
  // The address comes from the e-mail page; a reloaded page has none.
  const email = (useLocation().state as { email?: string } | null)?.email;
  const login = useAppSelector((state) => state?.account_context.login);
  const busy = login?.step === "LoginVerify" && login.state === "Pending";
  const latest = useRef({ login, onNext, t });
  latest.current = { login, onNext, t };
  useEffect(() => {
    const { login: now, onNext: next, t: text } = latest.current;
    if (now?.state === "Success" && now.step === "LoginVerify") {
      showSuccessToast(text("verificationCodeSuccess"));
      next();
    }
  }, [login?.state]);
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    if (!email) {
      showErrorToast(t("emailNotFound"));
      return;
    }
    const code = String(new FormData(event.currentTarget).get("code") ?? "");
    sendEvent("ActionLoginVerify", { code, email }).catch((error: unknown) =>
      console.error("Failed to send the verification request:", error),
    );
  };
  return (
    <OnboardingStep
      testId="verify-code"
      title={t("verificationCode")}
      description={t("enterVerificationCode", { email: email ?? "" })}
      footer={false}
      gradient="from-purple-500 to-pink-500"
      panel={
        <>
          <Sparks />
          <OnboardingStepIcon>
            <BadgeCheck />
          </OnboardingStepIcon>
        </>
      }
    >
      <form className="flex flex-col gap-3" onSubmit={submit}>
        <Input name="code" placeholder="Code" autoComplete="one-time-code" autoFocus />
        <Button type="submit" fullWidth className="border-0 bg-gradient-to-r from-purple-500 to-pink-500 text-white">
          {t("verify_code")}
          <ArrowRight />
        </Button>
      </form>
      <Button variant="ghost" size="sm" onClick={onBack}>
        {t("back")}
      </Button>
    </OnboardingStep>
  );
}
