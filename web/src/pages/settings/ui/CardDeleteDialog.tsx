import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "@/foundation/ui/ConfirmDialog";

// A menu item that opens a dialog can leave the primitives' pointer-events lock on
// the body; it is cleared shortly after the confirmation closes.
function releaseBodyPointerEvents(): void {
  window.setTimeout(() => {
    document.body.style.pointerEvents = "";
  }, 200);
}

interface CardDeleteDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The warning under the question, already translated.
  description: string;
  onDelete: () => void;
}

// The confirmation a card's Delete menu item opens.
export function CardDeleteDialog({ open, onOpenChange, description, onDelete }: CardDeleteDialogProps) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={(next) => {
        onOpenChange(next);
        if (!next) releaseBodyPointerEvents();
      }}
      title={t("AreYouAbsolutelySure")}
      description={description}
      cancelLabel={t("Cancel")}
      actionLabel={t("Delete")}
      onConfirm={onDelete}
    />
  );
}
