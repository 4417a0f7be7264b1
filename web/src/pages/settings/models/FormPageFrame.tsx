import { ChevronLeft } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { Button } from "@/foundation/ui/Button";
import { SettingsPage, SettingsPageHeader, SettingsPageTitle } from "../ui/Page";

// The frame of the add and edit pages: a back link, the title and one line.
export function FormPageFrame({
  back,
  title,
  description,
  children,
}: {
  back: string;
  title: string;
  description: string;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <SettingsPage>
      <SettingsPageHeader className="flex items-center gap-3">
        <Button asChild variant="ghost" size="icon" className="no-drag size-8 shrink-0">
          <Link to={back} aria-label={t("Cancel")}>
            <ChevronLeft />
          </Link>
        </Button>
        <div className="flex flex-col gap-1">
          <SettingsPageTitle>{t(title)}</SettingsPageTitle>
          <p className="text-[13px] text-muted-foreground">{t(description)}</p>
        </div>
      </SettingsPageHeader>
      {children}
    </SettingsPage>
  );
}
