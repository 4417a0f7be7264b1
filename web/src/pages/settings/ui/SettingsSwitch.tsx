import * as SwitchPrimitive from "@radix-ui/react-switch";
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

type Props = ComponentPropsWithoutRef<typeof SwitchPrimitive.Root> & { size?: "default" | "sm" };

export const SettingsSwitch = forwardRef<ElementRef<typeof SwitchPrimitive.Root>, Props>(
  ({ className, size = "default", ...props }, ref) => (
    <SwitchPrimitive.Root
      ref={ref}
      className={mergeClassNames(
        "no-drag peer inline-flex shrink-0 cursor-pointer items-center rounded-full border-2 border-transparent transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:bg-primary data-[state=unchecked]:bg-input",
        size === "sm" ? "h-5 w-8" : "h-6 w-11",
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb
        className={mergeClassNames(
          "pointer-events-none block rounded-full bg-background shadow-lg ring-0 transition-transform data-[state=unchecked]:translate-x-0",
          size === "sm" ? "size-4 data-[state=checked]:translate-x-3" : "size-5 data-[state=checked]:translate-x-5",
        )}
      />
    </SwitchPrimitive.Root>
  ),
);
SettingsSwitch.displayName = "SettingsSwitch";
