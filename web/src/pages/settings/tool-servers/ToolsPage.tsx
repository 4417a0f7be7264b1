import { CircleCheck, Cloud, HardDrive, Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { isExternalServer, isLocalServer } from "@/foundation/lib/typeGuards";
import { appActions, useAppSelector, type MCPServerConfig } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { ListToolbar, containsSearch, type ListFilter } from "../models/ListToolbar";
import { SettingsPage, SettingsPageBody, SettingsPageHeader, SettingsPageTitle } from "../ui/Page";
import { Card, CardDescription, CardHeader } from "../ui/Card";
import { ToolCard } from "./ToolCard";

type ToolFilter = "all" | "local" | "external" | "enabled";

const filters: ListFilter<ToolFilter>[] = [
  { value: "all", label: "All" },
  { value: "local", label: "Local", icon: HardDrive },
  { value: "external", label: "External", icon: Cloud },
  { value: "enabled", label: "Enabled", icon: CircleCheck },
];

const keeps: Record<ToolFilter, (server: MCPServerConfig) => boolean> = {
  all: () => true,
  local: (server) => isLocalServer(server.kind),
  external: (server) => isExternalServer(server.kind),
  enabled: (server) => server.enabled,
};

export function ToolsPage() {
  const { t } = useTranslation();
  const { enableTool, disableTool, deleteTool } = appActions;
  const configs = useAppSelector((state) => state?.mcp_context.server_configs);
  const [filter, setFilter] = useState<ToolFilter>("all");
  const [search, setSearch] = useState("");
  const shown = (configs ?? []).filter(
    (server) => keeps[filter](server) && (search === "" || containsSearch(server.name, search) || containsSearch(server.key, search)),
  );
  return (
    <SettingsPage>
      <SettingsPageHeader className="flex items-start justify-between gap-4">
        <div className="flex flex-col gap-1">
          <SettingsPageTitle>{t("Tools")}</SettingsPageTitle>
          <p className="text-[13px] text-muted-foreground">{t("manageToolsDescription1")}</p>
          <p className="text-[13px] text-muted-foreground">{t("manageToolsDescription2")}</p>
        </div>
        <Button asChild size="sm" className="no-drag shrink-0">
          <Link to="/tools/add">
            <Plus />
            {t("AddNewTool")}
          </Link>
        </Button>
      </SettingsPageHeader>
      <SettingsPageBody>
        <Card>
          <CardHeader className="pb-6">
            <CardDescription>{t("ToolsTip")}</CardDescription>
          </CardHeader>
        </Card>
        <ListToolbar filters={filters} filter={filter} onFilterChange={setFilter} search={search} onSearchChange={setSearch} />
        <div className="scrollbar-thin flex max-h-[385px] flex-col gap-3 overflow-y-auto">
          {shown.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">{t("NoToolsConfigured")}</p>
          ) : (
            shown.map((server) => (
              <ToolCard
                key={server.id}
                server={server}
                onEnabledChange={(enabled) => void (enabled ? enableTool(server.id) : disableTool(server.id))}
                onDelete={() => void deleteTool(server.id)}
              />
            ))
          )}
        </div>
      </SettingsPageBody>
    </SettingsPage>
  );
}
