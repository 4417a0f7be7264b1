import type { HTMLAttributes, ReactNode } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { RatingDots } from "./RatingDots";

export interface LabeledValueProps extends HTMLAttributes<HTMLDivElement> {
  label: ReactNode;
  value?: ReactNode;
  showScale?: boolean;
  scaleValue?: number;
}

// One line: the label in italics, a colon, the value in bold and, when asked, the rating dots.
export function LabeledValue({ label, value, showScale = false, scaleValue, className, ...props }: LabeledValueProps) {
  const hasValue = value !== undefined && value !== null && value !== "";
  return (
    <div className={mergeClassNames("flex items-center gap-1 whitespace-nowrap text-xs", className)} {...props}>
      <span className="italic">{label}:</span>
      {hasValue && <span className="font-bold">{value}</span>}
      {showScale && scaleValue !== undefined && <RatingDots value={scaleValue} />}
    </div>
  );
}
