import { useCallback, useEffect, useRef } from "react";
import { useLocation, useNavigate, type NavigateOptions } from "react-router";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { appActions, useAppSelector } from "@/foundation/state";

// Hash routes; the welcome page is the index route.
export const onboardingRoutes = {
  root: "/",
  login: "/login",
  verifyCode: "/verify-code",
  transcriptionLanguage: "/transcription-language",
  mediaSelect: "/media-select",
  permissions: "/permissions",
  transcriptionModels: "/transcription-models",
  transcriptionRun: "/transcription-run",
  personaSelect: "/personas",
  transformationRun: "/transformation-run",
  onboardingFinished: "/onboarding-finished",
} as const;

export type OnboardingPath = (typeof onboardingRoutes)[keyof typeof onboardingRoutes];

const r = onboardingRoutes;

const nextOf: Partial<Record<OnboardingPath, OnboardingPath>> = {
  [r.root]: r.login,
  [r.login]: r.verifyCode,
  [r.verifyCode]: r.transcriptionLanguage,
  [r.transcriptionLanguage]: r.mediaSelect,
  [r.mediaSelect]: r.permissions,
  [r.permissions]: r.transcriptionModels,
  [r.transcriptionModels]: r.transcriptionRun,
  [r.transcriptionRun]: r.personaSelect,
  [r.personaSelect]: r.transformationRun,
  [r.transformationRun]: r.onboardingFinished,
};

// Back from the language page leads to the welcome page: the sign-in is not
// walked through backwards.
const backOf: Partial<Record<OnboardingPath, OnboardingPath>> = {
  [r.verifyCode]: r.login,
  [r.transcriptionLanguage]: r.root,
  [r.mediaSelect]: r.transcriptionLanguage,
  [r.permissions]: r.mediaSelect,
  [r.transcriptionModels]: r.permissions,
  [r.transcriptionRun]: r.transcriptionModels,
  [r.personaSelect]: r.transcriptionRun,
  [r.transformationRun]: r.personaSelect,
  [r.onboardingFinished]: r.transformationRun,
};

export function onboardingMove(from: string, direction: "next" | "back"): OnboardingPath {
  const to = (direction === "next" ? nextOf : backOf)[from as OnboardingPath];
  if (to === undefined) throw new Error("Invalid route");
  return to;
}

export function useOnboardingNavigation() {
  const { pathname } = useLocation();
  const navigate = useViewTransitionNavigate();
  const onNext = useCallback((options?: NavigateOptions) => navigate(onboardingMove(pathname, "next"), options), [navigate, pathname]);
  const onBack = useCallback(() => navigate(onboardingMove(pathname, "back")), [navigate, pathname]);
  return { onBack, onNext };
}

// Where an onboarding that was left unfinished opens again: each page the person reaches but
// the welcome page, where every window starts, and the code page, which needs the address the
// e-mail page hands it and so goes on from the e-mail page.
export function resumableRoute(path: string): OnboardingPath | null {
  if (path === r.root || path === r.verifyCode) return null;
  return path in nextOf || path === r.onboardingFinished ? (path as OnboardingPath) : null;
}

// A window opens at the route the back end kept for it, once its first state has come and the
// person has not moved yet; from then on the page tells the back end each route it reaches.
export function useResumedRoute() {
  const kept = useAppSelector((state) => (state === null ? undefined : (state.onboarding_window_context.route ?? null)));
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const started = useRef(false);
  useEffect(() => {
    if (kept === undefined || started.current) return;
    started.current = true;
    const to = kept === null ? null : resumableRoute(kept);
    if (to !== null && pathname === r.root) void navigate(to, { replace: true });
  }, [kept, pathname, navigate]);
  useEffect(() => {
    if (!started.current) return;
    const reached = resumableRoute(pathname);
    if (reached !== null && reached !== kept) void appActions.updateOnboardingRoute(reached);
  }, [pathname, kept]);
}
