import { useTranslation } from "react-i18next";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/page";

export function DictionaryPage() {
  const { t } = useTranslation();
  return (
    <SettingsPage>
      <SettingsPageHeader>
        <SettingsPageTitle>{t("Dictionary")}</SettingsPageTitle>
      </SettingsPageHeader>
    </SettingsPage>
  );
}
