import * as DialogPrimitive from "@radix-ui/react-dialog";
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type HTMLAttributes } from "react";
import { X } from "lucide-react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { useFocusReturn } from "@/foundation/ui/focusReturn";

export const SettingsDialog = DialogPrimitive.Root;
export const SettingsDialogTrigger = DialogPrimitive.Trigger;
export const SettingsDialogClose = DialogPrimitive.Close;

export const SettingsDialogContent = forwardRef<
  ElementRef<typeof DialogPrimitive.Content>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Content> & { showClose?: boolean }
>(({ className, children, showClose = true, onOpenAutoFocus, onCloseAutoFocus, ...props }, ref) => (
  <DialogPrimitive.Portal>
    <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50 data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0" />
    <DialogPrimitive.Content
      ref={ref}
      {...useFocusReturn(onOpenAutoFocus, onCloseAutoFocus)}
      className={mergeClassNames(
        "fixed left-1/2 top-1/2 z-50 grid w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 rounded-2xl border bg-background p-6 shadow-lg duration-200 data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0 data-[state=closed]:zoom-out-95 data-[state=open]:zoom-in-95",
        className,
      )}
      {...props}
    >
      {children}
      {showClose && (
        <DialogPrimitive.Close className="absolute right-4 top-4 rounded-sm opacity-70 transition-opacity hover:opacity-100 focus:outline-none focus:ring-2 focus:ring-ring focus:ring-offset-2">
          <X className="size-4" />
          <span className="sr-only">Close</span>
        </DialogPrimitive.Close>
      )}
    </DialogPrimitive.Content>
  </DialogPrimitive.Portal>
));
SettingsDialogContent.displayName = "SettingsDialogContent";

export const SettingsDialogHeader = ({ className, ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div className={mergeClassNames("flex flex-col gap-1.5 text-left", className)} {...props} />
);

export const SettingsDialogFooter = ({ className, ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div className={mergeClassNames("flex justify-end gap-2", className)} {...props} />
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
