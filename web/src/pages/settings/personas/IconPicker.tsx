import { AnimatePresence, motion } from "motion/react";
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/foundation/ui/Button";
import { SearchInput } from "@/foundation/ui/SearchInput";
import {
  SettingsDialogClose,
  SettingsDialogContent,
  SettingsDialogDescription,
  SettingsDialogFooter,
  SettingsDialogHeader,
  SettingsDialogTitle,
} from "../ui/SettingsDialog";
import { PersonaGlyph, personaIconSet } from "./PersonaGlyphs";

interface IconPickerProps {
  onSave: (icon: string) => void;
  defaultIcon?: string | null;
}

// The dialog's content; mounted at each opening, so it starts from the form's icon and an empty search.
export function IconPicker({ onSave, defaultIcon }: IconPickerProps) {
  const { t } = useTranslation();
  const [selected, setSelected] = useState<string | null>(defaultIcon ?? null);
  const [search, setSearch] = useState("");
  const shown = personaIconSet.filter((key) => key.includes(search.toLowerCase()));
  // Enter in the search field submits the picker and leaves it open. Its own form, and the
  // event stopped, so that the persona form around it (through the portal) is not submitted.
  const submit = (event: FormEvent) => {
    event.preventDefault();
    event.stopPropagation();
    if (selected) onSave(selected);
  };
  return (
    <SettingsDialogContent className="max-w-[42rem]">
      <form onSubmit={submit} className="grid gap-4">
        <SettingsDialogHeader>
          <SettingsDialogTitle>{t("PersonaIcon")}</SettingsDialogTitle>
          <SettingsDialogDescription>{t("PersonaIconSelectorDescription")}</SettingsDialogDescription>
        </SettingsDialogHeader>
        <SearchInput
          placeholder="Search..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          onClear={() => setSearch("")}
        />
        <div className="scrollbar-thin h-[200px] overflow-y-auto">
          <div className="flex flex-wrap justify-center gap-2" data-testid="icon-grid">
            <AnimatePresence initial={false}>
              {shown.map((key) => (
                <motion.div
                  key={key}
                  layout
                  initial={{ opacity: 0, scale: 0.8 }}
                  animate={{ opacity: 1, scale: 1 }}
                  exit={{ opacity: 0, scale: 0.8 }}
                  transition={{ duration: 0.2 }}
                >
                  <Button
                    type="button"
                    size="icon"
                    variant={key === selected ? "default" : "surface"}
                    aria-label={key}
                    aria-pressed={key === selected}
                    onClick={() => setSelected(key)}
                  >
                    <PersonaGlyph icon={key} />
                  </Button>
                </motion.div>
              ))}
            </AnimatePresence>
            {shown.length === 0 && (
              <motion.p initial={{ opacity: 0 }} animate={{ opacity: 1 }} className="py-8 text-sm text-muted-foreground">
                {t("NoIconsFound")}
              </motion.p>
            )}
          </div>
        </div>
        <SettingsDialogFooter>
          <SettingsDialogClose asChild>
            <Button type="button" variant="outline" className="w-full">
              {t("Cancel")}
            </Button>
          </SettingsDialogClose>
          <SettingsDialogClose asChild>
            <Button type="button" className="w-full" onClick={() => selected && onSave(selected)}>
              {t("Save")}
            </Button>
          </SettingsDialogClose>
        </SettingsDialogFooter>
      </form>
    </SettingsDialogContent>
  );
}
