import { Brain, Cloud, EllipsisVertical, Eye, HardDrive, Hash, MemoryStick, Zap } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import type { ConversationModel, TranscriptionModel } from "@/foundation/state";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { Button } from "@/foundation/ui/Button";
import { ModelDownloadButton, RatingDots, downloadProgress, formatParameters, formatSize, isConversationModel } from "@/models";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "../ui/Menu";
import { Card } from "../ui/Card";
import { Badge } from "../ui/Badge";
import { builtInTranscriptionModels, predefinedConversationModels } from "./modelTemplates";

interface ModelCardProps {
  model: TranscriptionModel | ConversationModel;
  active: boolean;
  onClick: () => void;
  onDownload?: (id: string) => void;
  onDelete?: (id: string) => void;
  onDeleteCustom?: (id: string) => void;
}

export const isCustomModel = (model: TranscriptionModel | ConversationModel) =>
  isConversationModel(model) && !predefinedConversationModels.includes(model.model);

export function ModelCard({ model, active, onClick, onDownload, onDelete, onDeleteCustom }: ModelCardProps) {
  const { t } = useTranslation();
  const custom = isCustomModel(model);
  const status = model.download_state.status;
  const downloaded = status === "downloaded";
  let control = <div className="size-8 shrink-0" />;
  if (custom) {
    control = (
      <div onClick={(event) => event.stopPropagation()}>
        <Menu>
          <MenuTrigger asChild>
            <Button variant="ghost" size="icon" aria-label={`${t("Settings")}: ${model.name}`} className="size-8">
              <EllipsisVertical />
            </Button>
          </MenuTrigger>
          <MenuContent onClick={(event) => event.stopPropagation()}>
            <MenuItem asChild>
              <Link to={`/models/edit/${encodeURIComponent(model.model)}`}>{t("Edit")}</Link>
            </MenuItem>
            <MenuItem className="text-destructive-text" onSelect={() => onDeleteCustom?.(model.model)}>
              {t("Delete")}
            </MenuItem>
          </MenuContent>
        </Menu>
      </div>
    );
  } else if (!isConversationModel(model) && model.is_local && builtInTranscriptionModels.includes(model.model)) {
    control = (
      <div onClick={(event) => event.stopPropagation()}>
        <ModelDownloadButton
          status={status}
          model={model.model}
          name={model.name}
          progress={downloadProgress(model.download_state)}
          onDownload={(id) => status === "idle" && onDownload?.(id)}
          onRemove={(id) => downloaded && onDelete?.(id)}
        />
      </div>
    );
  }
  return (
    <Card
      data-testid="model-card"
      data-active={active}
      onClick={() => downloaded && onClick()}
      className={mergeClassNames(
        "flex items-center gap-4 border p-4",
        active ? "border-primary" : "border-transparent",
        downloaded && "cursor-pointer",
      )}
    >
      <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-background">
        {model.is_local ? <HardDrive className="size-5 text-primary" /> : <Cloud className="size-5 text-blue-500" />}
      </div>
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-center gap-2">
          {/* The card takes clicks; its name is the control the keyboard chooses it with. */}
          <button
            type="button"
            className="truncate rounded font-bold outline-none focus-visible:ring-2 focus-visible:ring-ring"
            aria-pressed={active}
            aria-disabled={!downloaded}
            onClick={(event) => {
              event.stopPropagation();
              if (downloaded) onClick();
            }}
          >
            {model.name}
          </button>
          {isConversationModel(model) && model.supports_vision && (
            <Badge size="sm" className="bg-primary/10 text-foreground">
              <Eye className="size-3" />
              Vision
            </Badge>
          )}
        </div>
        <span className="truncate text-xs text-muted-foreground">{model.model}</span>
      </div>
      <div className="flex shrink-0 items-center gap-4 text-xs text-muted-foreground">
        {model.is_local && (
          <>
            <span className="flex items-center gap-1">
              <HardDrive className="size-3" />
              {formatSize(model.size)}
            </span>
            <span className="flex items-center gap-1">
              <MemoryStick className="size-3" />
              {formatSize(model.vram)}
            </span>
            <span className="flex items-center gap-1">
              <Hash className="size-3" />
              {formatParameters(model.parameters)}
            </span>
          </>
        )}
        {!custom && (
          <>
            <span className="flex items-center gap-1">
              <Zap className="size-3" />
              {t("Speed")}
              <RatingDots value={model.speed} />
            </span>
            <span className="flex items-center gap-1">
              <Brain className="size-3" />
              {t("Intelligence")}
              <RatingDots value={model.intelligence} />
            </span>
          </>
        )}
        {control}
      </div>
    </Card>
  );
}
