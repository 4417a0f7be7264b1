import { useTranslation } from "react-i18next";
import { languageList } from "@/foundation/lib/languageList";
import { appActions, useAppSelector, type InterfaceTheme, type Language, type Shortcuts } from "@/foundation/state";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/foundation/ui/Select";
import { useAudioDevices } from "@/foundation/useAudioDevices";
import { ShortcutEditor } from "../shortcuts/ShortcutEditor";
import { SettingsPage, SettingsPageBody, SettingsPageHeader, SettingsPageTitle } from "../ui/Page";
import {
  SettingRow,
  SettingRowDescription,
  SettingRowLabel,
  SettingRowTitle,
  SettingsSection,
  SettingsSectionContent,
  SettingsSectionHeader,
  SettingsSectionTitle,
} from "../ui/Section";
import { SettingsSwitch } from "../ui/SettingsSwitch";
import { PreferredLanguagesPicker } from "./PreferredLanguagesPicker";

const shortcutRows: { field: keyof Shortcuts; title: string; description: string; requireModifierAndCharacter?: boolean }[] = [
  { field: "recording", title: "Record", description: "RecordShortcutDescription" },
  { field: "close", title: "Close", description: "CloseShortcutDescription" },
  { field: "personas", title: "Personas", description: "PersonasShortcutDescription", requireModifierAndCharacter: true },
  { field: "screenshot", title: "Screenshot", description: "ScreenshotShortcutDescription" },
  { field: "copy_text", title: "CopyText", description: "CopyTextShortcutDescription" },
  { field: "toggle_minimized", title: "ToggleMinimized", description: "ToggleMinimizedShortcutDescription" },
  { field: "switch_language", title: "SwitchLanguage", description: "SwitchLanguageShortcutDescription" },
];

function Row({ title, description, children }: { title: string; description: string; children: React.ReactNode }) {
  const { t } = useTranslation();
  return (
    <SettingRow>
      <SettingRowLabel>
        <SettingRowTitle>{t(title)}</SettingRowTitle>
        <SettingRowDescription>{t(description)}</SettingRowDescription>
      </SettingRowLabel>
      <div className="shrink-0">{children}</div>
    </SettingRow>
  );
}

// The command that hands a key to the running Dravik, where the desktop lets no program take a
// key itself and the person binds it.
const triggerCommand = "dravik --shortcut recording tap";

// Where and what to bind, and that holding the keys to talk needs a desktop that runs a command
// on the release too.
function TriggerCommandNote({ place }: { place: "InGnomeSettings" | "InCompositorSettings" }) {
  const { t } = useTranslation();
  return (
    <div role="note" className="flex flex-col gap-1 text-sm text-muted-foreground">
      <p>{t(place === "InGnomeSettings" ? "TriggerCommandInGnome" : "TriggerCommandInCompositor")}</p>
      <code className="w-fit rounded bg-muted px-1.5 py-0.5 font-mono text-foreground">{triggerCommand}</code>
      <p>{t(place === "InGnomeSettings" ? "HoldToTalkUnavailable" : "HoldToTalkWithReleaseBinding")}</p>
    </div>
  );
}

// Every control sends its change at once and shows what comes back in the state.
export function GeneralSettingsPage() {
  const { t } = useTranslation();
  const { devices } = useAudioDevices();
  const { updateInputDevice, updateLanguage, updatePreferredLanguages, updateTheme, updateOpenSettingsOnStart, updateShortcuts } =
    appActions;
  const inputDevice = useAppSelector((state) => state?.input_device);
  const language = useAppSelector((state) => state?.language);
  const preferredLanguages = useAppSelector((state) => state?.preferred_languages);
  const theme = useAppSelector((state) => state?.recording_window_context.theme);
  const openSettingsOnStart = useAppSelector((state) => state?.settings_window_context.open_settings_on_start);
  const shortcuts = useAppSelector((state) => state?.shortcuts);
  const defaultShortcuts = useAppSelector((state) => state?.default_shortcuts);
  const keyBinding = useAppSelector((state) => state?.settings_window_context.shortcut_key_binding);
  if (language === undefined || shortcuts === undefined || defaultShortcuts === undefined) return null;
  return (
    <SettingsPage>
      <SettingsPageHeader>
        <SettingsPageTitle>{t("Settings")}</SettingsPageTitle>
        <p className="max-w-[32rem] text-[13px] text-muted-foreground">{t("SettingsDescription")}</p>
      </SettingsPageHeader>
      <SettingsPageBody>
        <SettingsSection>
          <SettingsSectionHeader>
            <SettingsSectionTitle>{t("General")}</SettingsSectionTitle>
          </SettingsSectionHeader>
          <SettingsSectionContent>
            <Row title="AudioInput" description="AudioInputDescription">
              <Select value={inputDevice ?? ""} onValueChange={(name) => void updateInputDevice(name)}>
                <SelectTrigger className="w-[200px]" aria-label={t("AudioInput")}>
                  <SelectValue placeholder={t("SelectMicrophone")} />
                </SelectTrigger>
                <SelectContent>
                  {devices.map((device) => (
                    <SelectItem key={device.name} value={device.name}>
                      {device.label}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </Row>
            <Row title="Language" description="LanguageDescription">
              <Select value={language} onValueChange={(code) => void updateLanguage(code as Language)}>
                <SelectTrigger className="w-[150px]" aria-label={t("Language")}>
                  <SelectValue placeholder={t("Language")} />
                </SelectTrigger>
                <SelectContent position="item-aligned">
                  {languageList.map((entry) => (
                    <SelectItem key={entry.code} value={entry.code}>
                      {entry.name} {entry.flag}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </Row>
            <Row title="PreferredLanguages" description="PreferredLanguagesDescription">
              <PreferredLanguagesPicker
                selectedLanguages={preferredLanguages ?? []}
                onLanguagesChange={(languages) => void updatePreferredLanguages(languages)}
              />
            </Row>
            <Row title="Theme" description="ThemeDescription">
              <Select value={theme ?? ""} onValueChange={(theme) => void updateTheme(theme as InterfaceTheme)}>
                <SelectTrigger className="w-[150px]" aria-label={t("Theme")}>
                  <SelectValue placeholder={t("Theme")} />
                </SelectTrigger>
                <SelectContent position="item-aligned">
                  <SelectItem value="Light">Light</SelectItem>
                  <SelectItem value="Dark">Dark</SelectItem>
                </SelectContent>
              </Select>
            </Row>
            <Row title="OpenSettingsOnStart" description="OpenSettingsOnStartDescription">
              <SettingsSwitch
                aria-label={t("OpenSettingsOnStart")}
                checked={openSettingsOnStart ?? true}
                onCheckedChange={(on) => void updateOpenSettingsOnStart(on)}
              />
            </Row>
          </SettingsSectionContent>
        </SettingsSection>
        <SettingsSection>
          <SettingsSectionHeader>
            <SettingsSectionTitle>{t("Shortcuts")}</SettingsSectionTitle>
            {keyBinding === "InGnomeSettings" || keyBinding === "InCompositorSettings" ? <TriggerCommandNote place={keyBinding} /> : null}
          </SettingsSectionHeader>
          <SettingsSectionContent>
            {shortcutRows.map((row) => (
              <Row key={row.field} title={row.title} description={row.description}>
                <ShortcutEditor
                  aria-label={t(row.title)}
                  value={shortcuts[row.field]}
                  defaultValue={defaultShortcuts[row.field]}
                  requireModifierAndCharacter={row.requireModifierAndCharacter}
                  onChange={(keys) => void updateShortcuts({ ...shortcuts, [row.field]: keys })}
                  onReset={() => void updateShortcuts({ ...shortcuts, [row.field]: defaultShortcuts[row.field] })}
                />
              </Row>
            ))}
          </SettingsSectionContent>
        </SettingsSection>
      </SettingsPageBody>
    </SettingsPage>
  );
}
