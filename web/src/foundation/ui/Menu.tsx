import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { forwardRef, useMemo, useRef, type ComponentPropsWithoutRef, type ElementRef } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { mergeRefs } from "@/foundation/lib/mergeRefs";
import { menuButtonOf } from "./focusReturn";

// The drop-down menus of both windows (recorder header and persona badge, settings cards and help).
// Not modal: a modal menu hides the rest of the window from screen readers while its
// controls can still take the focus. Open, a menu keeps the focus (Tab stays in it) and
// closes on Escape, on a choice and on a press outside it.
export const Menu = (props: ComponentPropsWithoutRef<typeof DropdownMenu.Root>) => <DropdownMenu.Root modal={false} {...props} />;
export const MenuTrigger = DropdownMenu.Trigger;

export const MenuContent = forwardRef<ElementRef<typeof DropdownMenu.Content>, ComponentPropsWithoutRef<typeof DropdownMenu.Content>>(
  ({ className, sideOffset = 4, align = "end", onInteractOutside, onFocusOutside, ...props }, ref) => {
    const content = useRef<HTMLDivElement>(null);
    const contentRef = useMemo(() => mergeRefs([ref, content]), [ref]);
    return (
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          ref={contentRef}
          onInteractOutside={(event) => {
            onInteractOutside?.(event);
            // The menu's button opens and closes the menu by itself. Taken as a press outside,
            // a press on it while the menu fades out after a choice would open the menu and
            // close it again at once.
            if (menuButtonOf(content.current)?.contains(event.target as Node)) event.preventDefault();
          }}
          onFocusOutside={(event) => {
            onFocusOutside?.(event);
            // The focus that others move keeps the menu open: the toasts, for one, give
            // it back to where it was before one of their buttons was pressed.
            event.preventDefault();
          }}
          sideOffset={sideOffset}
          align={align}
          className={mergeClassNames(
            "z-50 max-h-[var(--radix-dropdown-menu-content-available-height)] min-w-[8rem] overflow-y-auto rounded-2xl border bg-popover p-1 text-popover-foreground shadow-md data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0 data-[state=closed]:zoom-out-95 data-[state=open]:zoom-in-95",
            className,
          )}
          {...props}
        />
      </DropdownMenu.Portal>
    );
  },
);
MenuContent.displayName = "MenuContent";

export const MenuLabel = ({ className, ...props }: ComponentPropsWithoutRef<typeof DropdownMenu.Label>) => (
  <DropdownMenu.Label className={mergeClassNames("px-2 py-1.5 text-xs font-semibold text-muted-foreground", className)} {...props} />
);

export const MenuItem = forwardRef<ElementRef<typeof DropdownMenu.Item>, ComponentPropsWithoutRef<typeof DropdownMenu.Item>>(
  ({ className, ...props }, ref) => (
    <DropdownMenu.Item
      ref={ref}
      className={mergeClassNames(
        "no-drag flex cursor-default select-none items-center gap-2 rounded-xl px-2 py-1.5 text-sm outline-none focus:bg-accent focus:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50",
        className,
      )}
      {...props}
    />
  ),
);
MenuItem.displayName = "MenuItem";

export const MenuSeparator = ({ className, ...props }: ComponentPropsWithoutRef<typeof DropdownMenu.Separator>) => (
  <DropdownMenu.Separator className={mergeClassNames("-mx-1 my-1 h-px bg-muted", className)} {...props} />
);
