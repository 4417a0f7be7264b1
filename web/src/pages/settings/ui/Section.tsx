import type { HTMLAttributes } from "react";
import type { LucideIcon } from "lucide-react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { Card, CardContent, CardHeader } from "./Card";

type Props = HTMLAttributes<HTMLDivElement>;

// A card of settings: its rows are divided by lines.
export const SettingsSection = Card;
export const SettingsSectionHeader = CardHeader;

export const SettingsSectionTitle = ({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) => (
  <h2 className={mergeClassNames("text-sm font-semibold", className)} {...props} />
);

export const SettingsSectionContent = ({ className, ...props }: Props) => (
  <CardContent className={mergeClassNames("flex flex-col divide-y divide-border", className)} {...props} />
);

// One setting: the label column on the left, the control on the right.
export const SettingRow = ({ className, ...props }: Props) => (
  <div className={mergeClassNames("flex items-center justify-between gap-4 py-3 first:pt-0 last:pb-0", className)} {...props} />
);

export const SettingRowLabel = ({ className, ...props }: Props) => (
  <div className={mergeClassNames("flex min-w-0 flex-col gap-1", className)} {...props} />
);

export const SettingRowTitle = ({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) => (
  <h3 className={mergeClassNames("text-xs font-medium", className)} {...props} />
);

export const SettingRowDescription = ({ className, ...props }: HTMLAttributes<HTMLParagraphElement>) => (
  <p className={mergeClassNames("text-[13px] opacity-70", className)} {...props} />
);

export function SettingIcon({ icon: Icon, className }: { icon: LucideIcon; className?: string }) {
  return (
    <span
      className={mergeClassNames(
        "flex size-[26px] shrink-0 items-center justify-center rounded-lg bg-background-surface-highest",
        className,
      )}
    >
      <Icon className="size-3.5" aria-hidden />
    </span>
  );
}
