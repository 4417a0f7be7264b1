import { useTranslation } from "react-i18next";
import { ChevronDown } from "lucide-react";
import { useAppSelector, useConversationContext, usePersonas } from "@/foundation/state";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "@/foundation/ui/Menu";
import { StatusDot } from "./Status";

// The active persona, and a menu to change it while nothing is being dictated.
export function PersonaBadge() {
  const { t } = useTranslation();
  const personas = useAppSelector((state) => state?.personas_context.personas ?? null);
  const activeId = useAppSelector((state) => state?.active_persona?.id);
  const { changePersona } = usePersonas();
  const { recordingStatus } = useConversationContext();
  if (personas === null) return null;
  const active = personas.find((persona) => persona.id === activeId);
  return (
    <Menu>
      <MenuTrigger
        disabled={recordingStatus !== "idle"}
        className="no-drag flex h-6 items-center gap-1.5 rounded-full bg-teal px-2.5 text-xs font-medium text-primary-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-default"
        data-testid="persona-badge"
      >
        <StatusDot status={recordingStatus} />
        <span className="max-w-[140px] truncate" data-testid="active-persona">
          {active?.name ?? t("noPersona")}
        </span>
        <ChevronDown className="h-3 w-3" />
      </MenuTrigger>
      <MenuContent align="start">
        <MenuItem onSelect={() => void changePersona(null)}>{t("noPersona")}</MenuItem>
        {personas.map((persona) => (
          <MenuItem key={persona.id} onSelect={() => void changePersona(persona.id)}>
            {persona.name}
          </MenuItem>
        ))}
      </MenuContent>
    </Menu>
  );
}
