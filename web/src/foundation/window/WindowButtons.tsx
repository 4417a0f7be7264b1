import { forwardRef } from "react";
import { Button, type ButtonProps } from "@/foundation/ui/Button";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

export const RoundIconButton = forwardRef<HTMLButtonElement, ButtonProps>(({ className, ...props }, ref) => (
  <Button
    ref={ref}
    className={mergeClassNames("h-3.5 w-3.5 rounded-full p-0 transition-opacity duration-100 hover:opacity-80 [&_svg]:size-2.5", className)}
    {...props}
  />
));
RoundIconButton.displayName = "RoundIconButton";

export const WindowCloseButton = forwardRef<HTMLButtonElement, ButtonProps>(({ className, ...props }, ref) => (
  <RoundIconButton ref={ref} variant="destructive" className={mergeClassNames("bg-red-500 hover:bg-red-500", className)} {...props} />
));
WindowCloseButton.displayName = "WindowCloseButton";

export const WindowMinimizeButton = forwardRef<HTMLButtonElement, ButtonProps>(({ className, ...props }, ref) => (
  <RoundIconButton
    ref={ref}
    variant="default"
    className={mergeClassNames("border border-orange-400 bg-orange-300 hover:bg-orange-300", className)}
    {...props}
  />
));
WindowMinimizeButton.displayName = "WindowMinimizeButton";
