import { useTranslation } from "react-i18next";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/page";

// The frame of this page until its content lands.
export function PersonasPage() {
  const { t } = useTranslation();
  return (
    <SettingsPage>
      <SettingsPageHeader>
        <SettingsPageTitle>{t("Personas")}</SettingsPageTitle>
      </SettingsPageHeader>
    </SettingsPage>
  );
}
