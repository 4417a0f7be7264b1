import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { openPath, useOpenOutside } from "@/foundation/opener";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/foundation/ui/Tooltip";
import { sendEvent, type UpdateState } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { showSuccessToast } from "@/foundation/ui/Toast";
import { externalLinks } from "./externalLinks";

const frame = "m-2 h-8 text-xs";

// A check the person asked for that finds nothing says so once, instead of the
// notice coming back unchanged. The start-up check stays silent.
function useUpToDateNotice(state: UpdateState | undefined): () => void {
  const { t } = useTranslation();
  const asked = useRef(false);
  useEffect(() => {
    if (state === "CheckingForUpdates") return;
    if (asked.current && state === "NoUpdateAvailable") showSuccessToast(t("Dravik is up to date"));
    asked.current = false;
  }, [state, t]);
  return () => {
    asked.current = true;
  };
}

// What the sidebar says about updates, by the back end's update state.
export function UpdateNotice({ state }: { state: UpdateState | undefined }) {
  const { t } = useTranslation();
  const checkAsked = useUpToDateNotice(state);
  if (state === "CheckingForUpdates") {
    return (
      <Button variant="ghost" disabled className={`${frame} text-muted-foreground`}>
        {t("Checking for updates...")}
      </Button>
    );
  }
  if (state === "NoUpdateAvailable") {
    return (
      <Button
        variant="ghost"
        className={`${frame} text-muted-foreground`}
        onClick={() => {
          checkAsked();
          void sendEvent("ActionCheckForUpdates");
        }}
      >
        {t("Check for updates")}
      </Button>
    );
  }
  if (state === "UpdateAvailable") {
    return <UpdateAvailable />;
  }
  if (typeof state === "object" && state !== null && "DownloadingUpdate" in state) {
    return (
      <Button variant="outline" disabled className={frame}>
        Downloading: {state.DownloadingUpdate}%
      </Button>
    );
  }
  if (typeof state === "object" && state !== null && "Error" in state) {
    return (
      <Tooltip>
        <TooltipTrigger asChild>
          <p className="m-2 line-clamp-2 text-xs text-muted-foreground" data-testid="update-error">
            Error updating: {state.Error}
          </p>
        </TooltipTrigger>
        <TooltipContent side="right" className="max-w-[400px] whitespace-pre-wrap break-words">
          {state.Error}
        </TooltipContent>
      </Tooltip>
    );
  }
  // Idle, UpdateDownloaded and anything unknown show nothing.
  return null;
}

function UpdateAvailable() {
  const { t } = useTranslation();
  const openOutside = useOpenOutside();
  return (
    <Button
      variant="outline"
      fullWidth
      className={`${frame} w-[calc(100%-1rem)]`}
      onClick={() => openOutside(externalLinks.releases, openPath)}
    >
      <span className="relative flex size-2">
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-green-400 opacity-75" />
        <span className="relative inline-flex size-2 rounded-full bg-green-500" />
      </span>
      {t("updateDravik?")}
    </Button>
  );
}
