import * as Tooltip from "@radix-ui/react-tooltip";
import { ClipboardPaste, EllipsisVertical, Speech } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import type { Persona } from "@/foundation/state";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { Button } from "@/foundation/ui/Button";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "../ui/Menu";
import { Card } from "../ui/Card";
import { PersonaGlyph } from "./PersonaGlyphs";
import { CardDeleteDialog } from "../ui/CardDeleteDialog";

interface PersonaCardProps {
  persona: Persona;
  active: boolean;
  onClick: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}

export function PersonaCard({ persona, active, onClick, onDuplicate, onDelete }: PersonaCardProps) {
  const { t } = useTranslation();
  const [confirming, setConfirming] = useState(false);
  const summary = persona.description || persona.system_prompt || t("PersonaNoDescriptionAvailable");
  return (
    <Card
      data-testid="persona-card"
      data-active={active}
      onClick={onClick}
      className={mergeClassNames("flex cursor-pointer items-center gap-4 border p-4", active ? "border-primary" : "border-transparent")}
    >
      <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-background">
        <PersonaGlyph icon={persona.icon} className="size-5 text-primary" />
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex items-center gap-2">
          <span className="truncate font-bold">{persona.name}</span>
          {persona.paste_on_finish && <ClipboardPaste data-testid="paste-on-finish" className="size-3.5 shrink-0 text-muted-foreground" />}
        </div>
        <p className={mergeClassNames("line-clamp-2 text-xs text-muted-foreground", !persona.description && "italic")}>{summary}</p>
        {persona.voice_command !== "" && (
          <Tooltip.Provider>
            <Tooltip.Root>
              <Tooltip.Trigger asChild>
                <span className="flex items-center gap-1 text-xs text-muted-foreground">
                  <Speech className="size-3 shrink-0" />
                  <span className="max-w-[250px] truncate italic">{persona.voice_command}</span>
                </span>
              </Tooltip.Trigger>
              <Tooltip.Portal>
                <Tooltip.Content
                  sideOffset={4}
                  className="z-50 max-w-xs rounded-xl bg-popover px-3 py-1.5 text-xs text-popover-foreground shadow-md"
                >
                  {persona.voice_command}
                </Tooltip.Content>
              </Tooltip.Portal>
            </Tooltip.Root>
          </Tooltip.Provider>
        )}
      </div>
      {/* Clicks in the menu and the confirmation (portals, but React bubbles through them) stay off the card. */}
      <div onClick={(event) => event.stopPropagation()}>
        <Menu>
          <MenuTrigger asChild>
            <Button variant="ghost" size="icon" aria-label={`${t("Settings")}: ${persona.name}`} className="size-8">
              <EllipsisVertical />
            </Button>
          </MenuTrigger>
          <MenuContent>
            <MenuItem asChild>
              <Link to={`/personas/edit/${encodeURIComponent(persona.id)}`}>{t("Edit")}</Link>
            </MenuItem>
            <MenuItem onSelect={onDuplicate}>{t("Duplicate")}</MenuItem>
            <MenuItem className="text-destructive-text" onSelect={() => setConfirming(true)}>
              {t("Delete")}
            </MenuItem>
          </MenuContent>
        </Menu>
        <CardDeleteDialog open={confirming} onOpenChange={setConfirming} description={t("DeletePersonaWarning")} onDelete={onDelete} />
      </div>
    </Card>
  );
}
