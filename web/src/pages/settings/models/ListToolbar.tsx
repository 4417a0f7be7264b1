import { useTranslation } from "react-i18next";
import type { LucideIcon } from "lucide-react";
import { Button } from "@/foundation/ui/Button";
import { SearchInput } from "@/foundation/ui/SearchInput";

export interface ListFilter<F extends string> {
  value: F;
  label: string;
  icon?: LucideIcon;
}

interface ListToolbarProps<F extends string> {
  filters: ListFilter<F>[];
  filter: F;
  onFilterChange: (filter: F) => void;
  search: string;
  onSearchChange: (search: string) => void;
}

// The filter buttons at the start of the row (the chosen one filled) and the search
// field at its end, above the lists of the model, persona and tool pages.
export function ListToolbar<F extends string>({ filters, filter, onFilterChange, search, onSearchChange }: ListToolbarProps<F>) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center justify-between gap-4">
      <div className="flex flex-wrap items-center gap-2">
        {filters.map(({ value, label, icon: Icon }) => (
          <Button
            key={value}
            type="button"
            size="sm"
            variant={value === filter ? "default" : "outline"}
            aria-pressed={value === filter}
            onClick={() => onFilterChange(value)}
          >
            {Icon && <Icon />}
            {t(label)}
          </Button>
        ))}
      </div>
      <SearchInput
        size="sm"
        wrapperClassName="max-w-[200px]"
        placeholder={t("Search...")}
        value={search}
        onChange={(event) => onSearchChange(event.target.value)}
        onClear={() => onSearchChange("")}
      />
    </div>
  );
}

// Whether a text field holds the search text, compared in lower case.
export const containsSearch = (text: string | null | undefined, search: string) =>
  (text ?? "").toLowerCase().includes(search.toLowerCase());
