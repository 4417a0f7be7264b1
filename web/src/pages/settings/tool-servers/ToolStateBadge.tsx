import { TriangleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { MCPServerState } from "@/foundation/state";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/foundation/ui/Tooltip";

// A server's run state after its name: nothing while it is settled, a pulsing dot
// while it starts or stops, a warning after a failure, which names the reason when
// pointed at or reached by Tab.
export function ToolStateBadge({ state, error }: { state: MCPServerState; error?: string | null }) {
  const { t } = useTranslation();
  switch (state) {
    case "Disabled":
    case "Enabled":
      return null;
    case "Starting":
    case "Stopping":
      return (
        <Tooltip>
          <TooltipTrigger asChild>
            <span data-testid="tool-state" className="inline-flex items-center gap-1.5 text-[10px] text-blue-500">
              <span className="relative flex size-1.5">
                <span className="absolute inline-flex size-full animate-ping rounded-full bg-blue-500 opacity-75" />
                <span className="relative inline-flex size-1.5 rounded-full bg-blue-500" />
              </span>
              {t(state)}...
            </span>
          </TooltipTrigger>
          <TooltipContent>{state}</TooltipContent>
        </Tooltip>
      );
    case "Error": {
      const label = error ? `${t("Error")}: ${error}` : t("Error");
      return (
        <Tooltip>
          <TooltipTrigger asChild>
            <span
              data-testid="tool-state"
              role="img"
              tabIndex={0}
              aria-label={label}
              className="inline-flex rounded-sm text-[10px] text-destructive-text focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
            >
              <TriangleAlert className="size-3" />
            </span>
          </TooltipTrigger>
          <TooltipContent className="max-w-80 break-words">{label}</TooltipContent>
        </Tooltip>
      );
    }
  }
}
