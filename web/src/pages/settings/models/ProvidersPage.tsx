import { useTranslation } from "react-i18next";
import { SettingsPageBody } from "../ui/Page";
import { Card, CardHeader, CardTitle } from "../ui/Card";

export function ProvidersPage() {
  const { t } = useTranslation();
  return (
    <SettingsPageBody>
      <Card>
        <CardHeader>
          <CardTitle>{t("Providers")}</CardTitle>
        </CardHeader>
      </Card>
    </SettingsPageBody>
  );
}
