import { cva } from "class-variance-authority";
import { forwardRef, type InputHTMLAttributes } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

export const inputVariants = cva(
  "flex w-full rounded-full border text-base ring-offset-background file:border-0 file:bg-transparent file:text-sm file:font-medium file:text-foreground placeholder:text-muted-foreground/50 placeholder:text-[13px] focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 disabled:cursor-not-allowed disabled:opacity-50 md:text-sm",
  {
    variants: {
      variant: {
        default: "border-input bg-background",
        secondary: "bg-background-surface border-background-surface",
      },
      size: {
        default: "h-10 px-3 py-2 ",
        sm: "h-9 px-3 py-2",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "size"> {
  size?: "default" | "sm";
  variant?: "default" | "secondary";
}

export const Input = forwardRef<HTMLInputElement, InputProps>(({ className, type, size, variant, ...props }, ref) => (
  <input ref={ref} type={type} className={mergeClassNames(inputVariants({ size, variant }), className)} {...props} />
));
Input.displayName = "Input";
