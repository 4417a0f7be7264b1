import { forwardRef, type ComponentPropsWithoutRef, type ElementRef } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { MenuItem as BaseMenuItem } from "@/foundation/ui/Menu";

export { Menu, MenuContent, MenuLabel, MenuSeparator, MenuTrigger } from "@/foundation/ui/Menu";

// The settings window's items carry icons of one size.
export const MenuItem = forwardRef<ElementRef<typeof BaseMenuItem>, ComponentPropsWithoutRef<typeof BaseMenuItem>>(
  ({ className, ...props }, ref) => <BaseMenuItem ref={ref} className={mergeClassNames("[&_svg]:size-4", className)} {...props} />,
);
MenuItem.displayName = "MenuItem";
