import { ArrowDown, Loader, Minus } from "lucide-react";
import { Button } from "@/foundation/ui/Button";
import { ConfirmDialog } from "@/foundation/ui/ConfirmDialog";
import { canStartDownload } from "./downloadStatus";

export interface ModelDownloadButtonProps {
  status: string | undefined;
  model: string;
  // The model's name as the card shows it: each button says which model it acts on.
  name: string;
  onDownload: (model: string) => void;
  onRemove: (model: string) => void;
  // The fraction received of a running download, drawn as a ring with its percentage;
  // required, so that no card can show a download without it.
  progress: number | null;
}

const roundButton = "size-8 shrink-0 rounded-full p-0";

function DownloadingIndicator({ progress, name }: { progress: number | null; name: string }) {
  const fraction = Math.min(Math.max(progress ?? 0, 0), 1);
  const percent = Math.round(fraction * 100);
  // The circle's length is 2πr with r = 15 on a 32-pixel box.
  const length = 2 * Math.PI * 15;
  return (
    <span
      role="progressbar"
      aria-label={`Downloading ${name}`}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      className="inline-flex items-center gap-1.5"
    >
      <span className="text-xs tabular-nums text-muted-foreground">{percent}%</span>
      <span className="relative inline-flex size-8 items-center justify-center rounded-full bg-primary/10 text-primary">
        <svg className="absolute inset-0 -rotate-90" viewBox="0 0 32 32" aria-hidden>
          <circle cx="16" cy="16" r="15" fill="none" stroke="currentColor" strokeOpacity={0.2} strokeWidth="2" />
          <circle
            cx="16"
            cy="16"
            r="15"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            strokeDasharray={length}
            strokeDashoffset={length * (1 - fraction)}
          />
        </svg>
        <Loader className="size-4 animate-spin" />
      </span>
    </span>
  );
}

// Download, progress and deletion of one model's file, by its download status.
export function ModelDownloadButton({ status, model, name, onDownload, onRemove, progress }: ModelDownloadButtonProps) {
  if (status === "downloading") return <DownloadingIndicator progress={progress} name={name} />;
  if (canStartDownload(status)) {
    return (
      <Button
        type="button"
        size="icon"
        className={roundButton}
        aria-label={`${status === "error" ? "Retry download" : "Download"} ${name}`}
        onClick={(event) => {
          event.stopPropagation();
          onDownload(model);
        }}
      >
        <ArrowDown />
      </Button>
    );
  }
  return (
    <ConfirmDialog
      narrow
      trigger={
        <Button
          type="button"
          variant="outline"
          size="icon"
          className={roundButton}
          aria-label={`Delete ${name}`}
          onClick={(event) => event.stopPropagation()}
        >
          <Minus />
        </Button>
      }
      title="Are you absolutely sure?"
      description="This will permanently delete the model file from your computer."
      cancelLabel="Cancel"
      actionLabel="Continue"
      onConfirm={() => onRemove(model)}
    />
  );
}
