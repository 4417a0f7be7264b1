import { Cloud, EllipsisVertical, HardDrive } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/foundation/ui/Tooltip";
import { isLocalServer } from "@/foundation/lib/typeGuards";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import type { MCPServerConfig } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "../ui/Menu";
import { Card } from "../ui/Card";
import { SettingsSwitch } from "../ui/SettingsSwitch";
import { CardDeleteDialog } from "../ui/CardDeleteDialog";
import { ToolStateBadge } from "./ToolStateBadge";

interface ToolCardProps {
  server: MCPServerConfig;
  onEnabledChange: (enabled: boolean) => void;
  onDelete: () => void;
}

function Detail({ text, full }: { text: string; full: string }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span className="max-w-[250px] truncate">{text}</span>
      </TooltipTrigger>
      <TooltipContent>{full}</TooltipContent>
    </Tooltip>
  );
}

export function ToolCard({ server, onEnabledChange, onDelete }: ToolCardProps) {
  const { t } = useTranslation();
  const [confirming, setConfirming] = useState(false);
  // A server on its way up or down takes no orders until it has settled.
  const settling = server.state === "Starting" || server.state === "Stopping";
  const local = isLocalServer(server.kind) ? server.kind.Local : null;
  const url = "External" in server.kind ? server.kind.External.url : "";
  return (
    <Card
      data-testid="tool-card"
      className={mergeClassNames("flex items-center gap-4 border p-4", server.enabled ? "border-primary" : "border-transparent")}
    >
      <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-background">
        {local ? <HardDrive className="size-5 text-primary" /> : <Cloud className="size-5 text-blue-500" />}
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex items-center gap-2">
          <span className="truncate font-bold">{server.name}</span>
          <ToolStateBadge state={server.state} error={server.error} />
        </div>
        {server.description ? (
          <span className="line-clamp-1 text-sm">{server.description}</span>
        ) : (
          <span className="text-sm italic text-muted-foreground">{t("ToolNoDescriptionAvailable")}</span>
        )}
        <div className="flex items-center gap-2 text-xs text-muted-foreground">
          <Detail text={t("ToolKeyDetail", { key: server.key })} full={server.key} />
          <span className="h-3 w-px bg-border" />
          {local ? (
            <Detail text={t("ToolCommandDetail", { command: local.command })} full={local.command} />
          ) : (
            <Detail text={t("ToolUrlDetail", { url })} full={url} />
          )}
        </div>
      </div>
      <SettingsSwitch
        aria-label={server.name || server.key}
        checked={server.enabled}
        disabled={settling}
        onCheckedChange={onEnabledChange}
      />
      <Menu>
        <MenuTrigger asChild disabled={settling}>
          <Button variant="ghost" size="icon" aria-label={`${t("Settings")}: ${server.name || server.key}`} className="size-8 shrink-0">
            <EllipsisVertical />
          </Button>
        </MenuTrigger>
        <MenuContent>
          <MenuItem asChild disabled={settling}>
            <Link to={`/tools/edit/${encodeURIComponent(server.id)}`}>{t("Edit")}</Link>
          </MenuItem>
          <MenuItem disabled={settling} className="text-destructive-text" onSelect={() => setConfirming(true)}>
            {t("Delete")}
          </MenuItem>
        </MenuContent>
      </Menu>
      <CardDeleteDialog open={confirming} onOpenChange={setConfirming} description={t("DeleteToolWarning")} onDelete={onDelete} />
    </Card>
  );
}
