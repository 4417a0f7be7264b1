import { useTranslation } from "react-i18next";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/foundation/ui/Select";

export interface InterfaceLanguageSelectProps {
  value: string;
  onChange: (code: "pl" | "en") => void;
}

export function InterfaceLanguageSelect({ value, onChange }: InterfaceLanguageSelectProps) {
  const { t } = useTranslation();
  return (
    <Select value={value} onValueChange={(code) => onChange(code as "pl" | "en")}>
      <SelectTrigger className="h-8 w-[100px] text-xs" aria-label={t("Interface language")}>
        <SelectValue placeholder={t("Language")} />
      </SelectTrigger>
      <SelectContent>
        <SelectItem value="pl">PL</SelectItem>
        <SelectItem value="en">EN</SelectItem>
      </SelectContent>
    </Select>
  );
}
