import { useTranslation } from "react-i18next";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/page";

export function HomePage() {
  const { t } = useTranslation();
  return (
    <SettingsPage>
      <SettingsPageHeader>
        <SettingsPageTitle>{t("WelcomeBack")}</SettingsPageTitle>
      </SettingsPageHeader>
    </SettingsPage>
  );
}
