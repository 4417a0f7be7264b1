import { cva, type VariantProps } from "class-variance-authority";
import type { HTMLAttributes } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

export const badgeVariants = cva("inline-flex items-center gap-1 rounded-full font-semibold", {
  variants: {
    variant: {
      default: "bg-primary text-primary-foreground",
      secondary: "bg-secondary text-secondary-foreground",
      destructive: "bg-destructive text-destructive-foreground",
      surface: "bg-background-surface text-muted-foreground",
      outline: "border text-foreground",
    },
    size: {
      default: "px-2.5 py-0.5 text-xs",
      sm: "px-2 py-0.5 text-[10px]",
    },
  },
  defaultVariants: { variant: "default", size: "default" },
});

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement>, VariantProps<typeof badgeVariants> {}

export const Badge = ({ className, variant, size, ...props }: BadgeProps) => (
  <span className={mergeClassNames(badgeVariants({ variant, size }), className)} {...props} />
);
