import { useEffect, useRef, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { sendEvent, useAppSelector } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { showSuccessToast } from "@/foundation/ui/Toast";
import { Input } from "@/foundation/ui/Input";
import { Bubbles } from "../Decorations";
import { ArrowRight, LogIn } from "lucide-react";
import { OnboardingStep } from "../OnboardingStep";
import { OnboardingStepIcon } from "../OnboardingStepIcon";
import { useOnboardingNavigation } from "../routes";

export function LoginPage() {
  const { t } = useTranslation();
  const { onNext } = useOnboardingNavigation();
  const login = useAppSelector((state) => state?.account_context.login);
  const busy = login?.step === "Login" && login.state === "Pending";
  // Only an answer to this page's own request moves on, not a success it finds.
  const submitted = useRef<string | null>(null);
  const latest = useRef({ login, onNext, t });
  latest.current = { login, onNext, t };
  useEffect(() => {
    const { login: now, onNext: next, t: text } = latest.current;
    if (now?.state === "Success" && now.step === "Login" && submitted.current !== null) {
      showSuccessToast(text("codeSent"));
      next({ state: { email: submitted.current } });
    }
  }, [login?.state]);
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    const email = String(new FormData(event.currentTarget).get("email") ?? "");
    sendEvent("ActionLogin", email).catch((error: unknown) => console.error("Failed to send the login request:", error));
    submitted.current = email;
  };
  return (
    <OnboardingStep
      testId="login"
      title={t("login")}
      description={t("enterEmailToLogin")}
      footer={false}
      gradient="from-blue-500 to-violet-500"
      panel={
        <>
          <Bubbles />
          <OnboardingStepIcon>
            <LogIn />
          </OnboardingStepIcon>
        </>
      }
    >
      <form className="flex flex-col gap-3" onSubmit={submit}>
        <Input name="email" type="email" placeholder="Email address" autoFocus />
        <Button type="submit" fullWidth disabled={busy} className="border-0 bg-gradient-to-r from-blue-500 to-violet-500 text-white">
          {t("send_verification_code")}
          <ArrowRight />
        </Button>
      </form>
    </OnboardingStep>
  );
}
