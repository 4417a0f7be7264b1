import { useTranslation } from "react-i18next";
import { Card, CardHeader, CardTitle, SettingsPageBody } from "./pageFrame";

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
