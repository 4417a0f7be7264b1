import { useTranslation } from "react-i18next";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/page";

// The frame of this page until its content lands.
export function ModelsPage() {
  const { t } = useTranslation();
  return (
    <SettingsPage>
      <SettingsPageHeader>
        <SettingsPageTitle>{t("Models")}</SettingsPageTitle>
      </SettingsPageHeader>
    </SettingsPage>
  );
}
