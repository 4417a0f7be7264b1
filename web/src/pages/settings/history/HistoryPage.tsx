import { useTranslation } from "react-i18next";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/page";

export function HistoryPage() {
  const { t } = useTranslation();
  return (
    <SettingsPage>
      <SettingsPageHeader>
        <SettingsPageTitle>{t("History")}</SettingsPageTitle>
      </SettingsPageHeader>
    </SettingsPage>
  );
}
