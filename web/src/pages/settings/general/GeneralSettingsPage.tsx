import { useTranslation } from "react-i18next";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/page";

export function GeneralSettingsPage() {
  const { t } = useTranslation();
  return (
    <SettingsPage>
      <SettingsPageHeader>
        <SettingsPageTitle>{t("Settings")}</SettingsPageTitle>
      </SettingsPageHeader>
    </SettingsPage>
  );
}
