import { forwardRef, type TextareaHTMLAttributes } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(({ className, ...props }, ref) => (
  <textarea
    ref={ref}
    className={mergeClassNames(
      "scrollbar-thin flex min-h-[80px] w-full rounded-2xl border border-input bg-background px-3 py-2 text-base ring-offset-background placeholder:text-muted-foreground/50 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 disabled:cursor-not-allowed disabled:opacity-50 md:text-sm",
      className,
    )}
    {...props}
  />
));
Textarea.displayName = "Textarea";
