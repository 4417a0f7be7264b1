import { useTranslation } from "react-i18next";
import { Plus, X } from "lucide-react";
import { languageList } from "@/foundation/lib/languageList";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import type { Language } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Badge } from "../ui/Badge";
import {
  SettingsDialog,
  SettingsDialogContent,
  SettingsDialogHeader,
  SettingsDialogTitle,
  SettingsDialogTrigger,
} from "../ui/SettingsDialog";

interface Props {
  selectedLanguages: Language[];
  onLanguagesChange: (languages: Language[]) => void;
}

// The languages the language shortcut cycles through, in the order they were added.
export function PreferredLanguagesPicker({ selectedLanguages, onLanguagesChange }: Props) {
  const { t } = useTranslation();
  const chips = selectedLanguages.flatMap((code) => languageList.filter((entry) => entry.code === code));
  const toggle = (code: Language) =>
    onLanguagesChange(selectedLanguages.includes(code) ? selectedLanguages.filter((c) => c !== code) : [...selectedLanguages, code]);
  return (
    <div className="flex flex-col items-end gap-2">
      <div className="flex min-h-10 flex-wrap items-center justify-end gap-1" data-testid="preferred-languages">
        {chips.length === 0 ? (
          <span className="text-sm text-muted-foreground">{t("NoPreferredLanguagesSelected")}</span>
        ) : (
          chips.map((entry) => (
            <Badge key={entry.code} variant="secondary" className="gap-1 pr-1">
              {entry.flag} {entry.name}
              <Button
                variant="ghost"
                className="size-4 p-0 [&_svg]:size-3"
                aria-label={`${t("RemoveLanguage")} ${entry.name}`}
                onClick={() => onLanguagesChange(selectedLanguages.filter((code) => code !== entry.code))}
              >
                <X />
              </Button>
            </Badge>
          ))
        )}
      </div>
      <SettingsDialog>
        <SettingsDialogTrigger asChild>
          <Button variant="outline" size="xs" className="max-w-[150px]">
            {t("AddLanguage")}
            <Plus />
          </Button>
        </SettingsDialogTrigger>
        <SettingsDialogContent className="max-w-[28rem]" aria-describedby={undefined}>
          <SettingsDialogHeader>
            <SettingsDialogTitle>{t("SelectLanguages")}</SettingsDialogTitle>
          </SettingsDialogHeader>
          <div className="scrollbar-thin grid max-h-96 grid-cols-2 gap-1 overflow-y-auto">
            {languageList.map((entry) => {
              const chosen = selectedLanguages.includes(entry.code);
              return (
                <button
                  key={entry.code}
                  type="button"
                  aria-pressed={chosen}
                  onClick={() => toggle(entry.code)}
                  className={mergeClassNames(
                    "flex items-center gap-2 rounded-xl px-2 py-1.5 text-left text-sm",
                    chosen ? "bg-blue-500/15 text-blue-700 dark:text-blue-300" : "hover:bg-blue-500/5",
                  )}
                >
                  <span>{entry.flag}</span>
                  <span className="flex-1">{entry.name}</span>
                  {chosen && <X className="size-3 text-blue-700 dark:text-blue-300" aria-hidden />}
                </button>
              );
            })}
          </div>
        </SettingsDialogContent>
      </SettingsDialog>
    </div>
  );
}
