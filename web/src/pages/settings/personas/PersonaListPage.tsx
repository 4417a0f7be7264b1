import { ClipboardPaste, Plus, Speech } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { useAppSelector, usePersonas, type Persona } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { ListToolbar, containsSearch, type ListFilter } from "../models/ListToolbar";
import { Menu, MenuContent, MenuItem, MenuLabel, MenuSeparator, MenuTrigger } from "../ui/Menu";
import { Card, CardDescription, CardHeader } from "../ui/Card";
import { SettingsPage, SettingsPageBody, SettingsPageHeader, SettingsPageTitle } from "../ui/Page";
import { PersonaCard } from "./PersonaCard";
import { PersonaGlyph } from "./PersonaGlyphs";

type PersonaFilter = "all" | "voice_command" | "paste_on_finish";

const filters: ListFilter<PersonaFilter>[] = [
  { value: "all", label: "All" },
  { value: "voice_command", label: "VoiceCommand", icon: Speech },
  { value: "paste_on_finish", label: "PasteOnFinish", icon: ClipboardPaste },
];
const keeps: Record<PersonaFilter, (persona: Persona) => boolean> = {
  all: () => true,
  voice_command: (persona) => persona.voice_command !== "",
  paste_on_finish: (persona) => persona.paste_on_finish,
};

function AddPersonaMenu({ templates }: { templates: Persona[] }) {
  const { t } = useTranslation();
  return (
    <Menu>
      <MenuTrigger asChild>
        <Button size="sm" className="no-drag shrink-0">
          <Plus />
          {t("AddNewPersona")}
        </Button>
      </MenuTrigger>
      <MenuContent className="w-[200px]">
        <MenuItem asChild>
          <Link to="/personas/add">{t("FromScratch")}</Link>
        </MenuItem>
        <MenuSeparator />
        <MenuLabel>{t("Templates")}</MenuLabel>
        {templates.map((template) => (
          <MenuItem key={template.id} asChild>
            <Link to="/personas/add" state={{ persona: template }}>
              <PersonaGlyph icon={template.icon} />
              {template.name}
            </Link>
          </MenuItem>
        ))}
      </MenuContent>
    </Menu>
  );
}

export function PersonaListPage() {
  const { t } = useTranslation();
  const listed = useAppSelector((state) => state?.personas_context.personas);
  const activeId = useAppSelector((state) => state?.active_persona?.id);
  const templates = useAppSelector((state) => state?.default_personas_context.personas);
  const { changePersona, duplicatePersona, deletePersona } = usePersonas();
  const [filter, setFilter] = useState<PersonaFilter>("all");
  const [search, setSearch] = useState("");
  const personas = listed ?? [];
  const shown = personas.filter(
    (persona) =>
      keeps[filter](persona) && (search === "" || containsSearch(persona.name, search) || containsSearch(persona.description, search)),
  );
  return (
    <SettingsPage>
      <SettingsPageHeader className="flex items-start justify-between gap-4">
        <div className="flex flex-col gap-1">
          <SettingsPageTitle>{t("Personas")}</SettingsPageTitle>
          <p className="text-[13px] text-muted-foreground">{t("ManagePersonasDescription1")}</p>
          <p className="text-[13px] text-muted-foreground">{t("ManagePersonasDescription2")}</p>
        </div>
        <AddPersonaMenu templates={templates ?? []} />
      </SettingsPageHeader>
      <SettingsPageBody>
        <Card>
          <CardHeader className="pb-6">
            <CardDescription>{t("PersonasTip")}</CardDescription>
          </CardHeader>
        </Card>
        <ListToolbar filters={filters} filter={filter} onFilterChange={setFilter} search={search} onSearchChange={setSearch} />
        <div className="scrollbar-thin flex max-h-[405px] flex-col gap-3 overflow-y-auto" data-testid="persona-list">
          {/* popLayout takes a leaving card out of the layout at once, so the others slide up. */}
          <AnimatePresence mode="popLayout" initial={false}>
            {shown.map((persona) => (
              <motion.div
                key={persona.id}
                layout
                initial={{ opacity: 0, y: 10 }}
                animate={{ opacity: 1, y: 0 }}
                exit={{ opacity: 0, y: -10 }}
                transition={{ duration: 0.2, ease: "easeOut" }}
              >
                <PersonaCard
                  persona={persona}
                  active={activeId !== undefined && activeId === persona.id}
                  onClick={() => void changePersona(persona.id)}
                  onDuplicate={() => void duplicatePersona(persona)}
                  onDelete={() => void deletePersona(persona.id)}
                />
              </motion.div>
            ))}
          </AnimatePresence>
          {shown.length === 0 && (
            <motion.p
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              transition={{ duration: 0.3 }}
              className="py-8 text-center text-sm text-muted-foreground"
            >
              {t("NoPersonasFound")}
            </motion.p>
          )}
        </div>
      </SettingsPageBody>
    </SettingsPage>
  );
}
