import * as DialogPrimitive from "@radix-ui/react-dialog";
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { cva, type VariantProps } from "class-variance-authority";
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type HTMLAttributes } from "react";
import { dragRegion } from "@/foundation/dragRegion";
import { X } from "@/foundation/icons";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

// The page frame the model, persona and tool pages are built from: page column,
// drag-region header, scrolling body, cards, badges, the switch and the dialog.

type DivProps = HTMLAttributes<HTMLDivElement>;

export const SettingsPage = ({ className, ...props }: DivProps) => (
  <div className={mergeClassNames("flex h-full min-h-0 flex-col", className)} {...props} />
);

export const SettingsPageHeader = ({ className, ...props }: DivProps) => (
  <div {...dragRegion} className={mergeClassNames("cursor-grab select-none px-6 py-4", className)} {...props} />
);

export const SettingsPageTitle = ({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) => (
  <h1 {...dragRegion} className={mergeClassNames("text-base font-semibold", className)} {...props} />
);

export const SettingsPageBody = ({ className, ...props }: DivProps) => (
  <div
    className={mergeClassNames("scrollbar-thin flex h-full min-h-0 flex-col gap-6 overflow-y-auto p-6", className)}
    {...props}
  />
);

export const Card = forwardRef<HTMLDivElement, DivProps>(({ className, ...props }, ref) => (
  <div ref={ref} className={mergeClassNames("rounded-2xl bg-background-surface", className)} {...props} />
));
Card.displayName = "Card";

export const CardHeader = ({ className, ...props }: DivProps) => (
  <div className={mergeClassNames("flex flex-col gap-1.5 p-6 pb-2", className)} {...props} />
);
export const CardTitle = ({ className, ...props }: DivProps) => (
  <div className={mergeClassNames("text-xl font-semibold", className)} {...props} />
);
export const CardDescription = ({ className, ...props }: DivProps) => (
  <div className={mergeClassNames("select-none text-[13px] text-muted-foreground", className)} {...props} />
);
export const CardContent = ({ className, ...props }: DivProps) => (
  <div className={mergeClassNames("px-6 pb-6", className)} {...props} />
);

export const badgeVariants = cva("inline-flex items-center gap-1 rounded-full font-semibold", {
  variants: {
    variant: {
      default: "bg-primary text-primary-foreground",
      secondary: "bg-secondary text-secondary-foreground",
      destructive: "bg-destructive text-destructive-foreground",
      surface: "bg-background-surface text-muted-foreground",
      outline: "border text-foreground",
    },
    size: { default: "px-2.5 py-0.5 text-xs", sm: "px-2 py-0.5 text-[10px]" },
  },
  defaultVariants: { variant: "default", size: "default" },
});

export const Badge = ({ className, variant, size, ...props }: DivProps & VariantProps<typeof badgeVariants>) => (
  <div className={mergeClassNames(badgeVariants({ variant, size }), className)} {...props} />
);

export const SettingsSwitch = forwardRef<
  ElementRef<typeof SwitchPrimitive.Root>,
  ComponentPropsWithoutRef<typeof SwitchPrimitive.Root> & { size?: "default" | "sm" }
>(({ className, size = "default", ...props }, ref) => (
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
));
SettingsSwitch.displayName = "SettingsSwitch";

export const SettingsDialog = DialogPrimitive.Root;
export const SettingsDialogTrigger = DialogPrimitive.Trigger;
export const SettingsDialogClose = DialogPrimitive.Close;

export const SettingsDialogContent = forwardRef<
  ElementRef<typeof DialogPrimitive.Content>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Content> & { showClose?: boolean }
>(({ className, children, showClose = true, ...props }, ref) => (
  <DialogPrimitive.Portal>
    <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50 data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0" />
    <DialogPrimitive.Content
      ref={ref}
      className={mergeClassNames(
        "fixed left-1/2 top-1/2 z-50 grid w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 rounded-2xl border bg-background p-6 shadow-lg duration-200 data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0 data-[state=closed]:zoom-out-95 data-[state=open]:zoom-in-95",
        className,
      )}
      {...props}
    >
      {children}
      {showClose && (
        <DialogPrimitive.Close className="absolute right-4 top-4 rounded-full opacity-70 transition-opacity hover:opacity-100 focus:outline-none focus-visible:ring-2 focus-visible:ring-ring">
          <X className="size-4" />
          <span className="sr-only">Close</span>
        </DialogPrimitive.Close>
      )}
    </DialogPrimitive.Content>
  </DialogPrimitive.Portal>
));
SettingsDialogContent.displayName = "SettingsDialogContent";

export const SettingsDialogHeader = ({ className, ...props }: DivProps) => (
  <div className={mergeClassNames("flex flex-col gap-1.5 text-left", className)} {...props} />
);
export const SettingsDialogFooter = ({ className, ...props }: DivProps) => (
  <div className={mergeClassNames("flex flex-row justify-end gap-2", className)} {...props} />
);
export const SettingsDialogTitle = forwardRef<
  ElementRef<typeof DialogPrimitive.Title>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Title>
>(({ className, ...props }, ref) => (
  <DialogPrimitive.Title ref={ref} className={mergeClassNames("text-lg font-semibold", className)} {...props} />
));
SettingsDialogTitle.displayName = "SettingsDialogTitle";
export const SettingsDialogDescription = forwardRef<
  ElementRef<typeof DialogPrimitive.Description>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Description>
>(({ className, ...props }, ref) => (
  <DialogPrimitive.Description ref={ref} className={mergeClassNames("text-sm text-muted-foreground", className)} {...props} />
));
SettingsDialogDescription.displayName = "SettingsDialogDescription";
