import { useTranslation } from "react-i18next";
import { SettingsPageBody } from "../ui/page";
import { Card, CardHeader, CardTitle } from "../ui/card";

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
