import type { ReactNode } from "react";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "./AlertDialog";

interface ConfirmDialogProps {
  title: string;
  description: string;
  cancelLabel: string;
  // The destructive action; the dialog closes after it has run.
  actionLabel: string;
  onConfirm: () => void;
  // Either held by the caller (open, onOpenChange) or opened by its own trigger.
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  trigger?: ReactNode;
  // At most 250 pixels wide, the buttons side by side.
  narrow?: boolean;
}

// The question asked before something is deleted for good. Clicks inside stay out of
// the card it opens over: the content is a portal, but React bubbles through it.
export function ConfirmDialog({
  title,
  description,
  cancelLabel,
  actionLabel,
  onConfirm,
  open,
  onOpenChange,
  trigger,
  narrow = false,
}: ConfirmDialogProps) {
  return (
    <AlertDialog open={open} onOpenChange={onOpenChange}>
      {trigger && <AlertDialogTrigger asChild>{trigger}</AlertDialogTrigger>}
      <AlertDialogContent className={narrow ? "max-w-[250px]" : undefined} onClick={(event) => event.stopPropagation()}>
        <AlertDialogHeader>
          <AlertDialogTitle>{title}</AlertDialogTitle>
          <AlertDialogDescription>{description}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter className={narrow ? "flex-row justify-end gap-2 space-x-0" : undefined}>
          <AlertDialogCancel className={narrow ? "mt-0" : undefined}>{cancelLabel}</AlertDialogCancel>
          <AlertDialogAction onClick={onConfirm}>{actionLabel}</AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
