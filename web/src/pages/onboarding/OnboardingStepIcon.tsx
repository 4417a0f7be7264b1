import { Children, cloneElement, isValidElement, type ReactElement, type ReactNode } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

// Draws the page's one icon 80 pixels square and white.
export function OnboardingStepIcon({ children }: { children: ReactNode }) {
  const items = Children.toArray(children);
  const only = items[0];
  if (items.length !== 1 || !isValidElement(only)) throw new Error("OnboardingStepIcon must have a single child");
  const icon = only as ReactElement<{ className?: string }>;
  return cloneElement(icon, { className: mergeClassNames("size-20 text-white", icon.props.className) });
}
