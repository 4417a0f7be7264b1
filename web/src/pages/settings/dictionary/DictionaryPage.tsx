import { useState } from "react";
import { useTranslation } from "react-i18next";
import { sendEvent, useAppSelector } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Input } from "@/foundation/ui/Input";
import { SearchInput } from "@/foundation/ui/SearchInput";
import { Trash2 } from "lucide-react";
import { SettingsPage, SettingsPageBody, SettingsPageHeader, SettingsPageTitle } from "../ui/Page";
import { SettingsSectionTitle } from "../ui/Section";

// The words every transcription gets as a glossary; the back end keeps them.
export function DictionaryPage() {
  const { t } = useTranslation();
  const words = useAppSelector((state) => state?.conversation_context.dictionary);
  const [term, setTerm] = useState("");
  const [search, setSearch] = useState("");
  const dictionary = words ?? [];
  const needle = search.toLowerCase();
  const shown = dictionary.filter((entry) => entry.toLowerCase().includes(needle));
  const add = () => {
    const trimmed = term.trim();
    if (!trimmed) return;
    void sendEvent("ActionAddDictionaryItem", trimmed);
    setTerm("");
  };
  return (
    <SettingsPage>
      <SettingsPageHeader className="pb-2 pt-6">
        <div className="flex items-start justify-between gap-4">
          <div className="max-w-[32rem]">
            <SettingsPageTitle>{t("Custom Dictionary")}</SettingsPageTitle>
            <p className="text-[13px] text-muted-foreground">{t("Dravik uses your dictionary to better understand your voice.")}</p>
            <p className="text-[13px] text-muted-foreground">
              {t("You can manually add words that Dravik may not recognize easily like names or slang.")}
            </p>
          </div>
          <div className="text-right">
            <p className="text-xs font-semibold">{t("Added Words")}</p>
            <p className="text-[20px] font-semibold text-primary" data-testid="dictionary-total">
              {dictionary.length}
            </p>
          </div>
        </div>
        <div className="mt-6 flex flex-col gap-2">
          <SettingsSectionTitle>{t("Add New Terms")}</SettingsSectionTitle>
          <form
            className="flex items-center gap-2"
            onSubmit={(event) => {
              event.preventDefault();
              add();
            }}
          >
            <Input
              size="sm"
              variant="secondary"
              className="w-2/5"
              placeholder={t("Term...")}
              value={term}
              onChange={(event) => setTerm(event.target.value)}
            />
            <Button type="submit" size="sm" className="w-[70px]">
              {t("+ Add")}
            </Button>
          </form>
        </div>
      </SettingsPageHeader>
      <SettingsPageBody>
        <div className="flex items-end justify-between gap-4">
          <div>
            <SettingsSectionTitle>{t("Dictionary Terms")}</SettingsSectionTitle>
            <p className="text-xs text-muted-foreground" data-testid="dictionary-shown">
              {shown.length} {t("terms")}
            </p>
          </div>
          <SearchInput
            size="sm"
            wrapperClassName="max-w-[250px]"
            placeholder={t("Search terms...")}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            onClear={() => setSearch("")}
          />
        </div>
        <div className="max-h-[calc(100vh-300px)]">
          {shown.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">{t("No terms added yet, or no terms match your search.")}</p>
          ) : (
            <>
              <div className="flex justify-between px-3 pb-2 text-xs text-muted-foreground">
                <span>{t("Terms")}</span>
                <span className="w-20 text-right">{t("Actions")}</span>
              </div>
              <ul
                className="scrollbar-thin flex max-h-[325px] flex-col gap-2 overflow-y-auto"
                tabIndex={0}
                aria-label={t("Dictionary Terms")}
              >
                {shown.map((entry, index) => (
                  <li
                    key={`${entry}-${index}`}
                    className="flex items-center justify-between rounded-xl bg-background-surface px-3 py-1 hover:bg-background-surface-high"
                  >
                    <span className="truncate text-sm" title={entry}>
                      {entry}
                    </span>
                    <Button
                      variant="ghost"
                      size="icon"
                      className="size-7"
                      aria-label={`${t("Delete")} ${entry}`}
                      onClick={() => void sendEvent("ActionDeleteDictionaryItem", entry)}
                    >
                      <Trash2 />
                    </Button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      </SettingsPageBody>
    </SettingsPage>
  );
}
