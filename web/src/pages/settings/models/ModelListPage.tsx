import * as Tabs from "@radix-ui/react-tabs";
import { CircleCheck, Cloud, Eye, HardDrive, Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import type { ConversationModel, TranscriptionModel } from "@/foundation/state";
import { appActions, useAppSelector } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { isConversationModel, useModels } from "@/models";
import { ListToolbar, containsSearch, type ListFilter } from "./ListToolbar";
import { Menu, MenuContent, MenuItem, MenuLabel, MenuSeparator, MenuTrigger } from "../ui/Menu";
import { ModelCard } from "./ModelCard";
import { SettingsPage, SettingsPageBody, SettingsPageHeader, SettingsPageTitle } from "../ui/Page";
import { Card, CardDescription, CardHeader } from "../ui/Card";
import { modelTemplates } from "./modelTemplates";

type AnyModel = TranscriptionModel | ConversationModel;
type ModelFilter = "all" | "local" | "cloud" | "downloaded" | "vision";

const baseFilters: ListFilter<ModelFilter>[] = [
  { value: "all", label: "All" },
  { value: "local", label: "Local", icon: HardDrive },
  { value: "cloud", label: "Cloud", icon: Cloud },
  { value: "downloaded", label: "Downloaded", icon: CircleCheck },
];
const keeps: Record<ModelFilter, (model: AnyModel) => boolean> = {
  all: () => true,
  local: (model) => model.is_local,
  cloud: (model) => !model.is_local,
  downloaded: (model) => model.download_state.status === "downloaded" && model.is_local,
  vision: (model) => isConversationModel(model) && model.vision !== null,
};

// The id to select when the selection is missing or not downloaded; undefined when it stands.
export function automaticSelection(models: AnyModel[], selected: string | null): string | null | undefined {
  const current = models.find((model) => model.model === selected);
  if (current && current.download_state.status === "downloaded") return undefined;
  return models.find((model) => model.download_state.status === "downloaded")?.model ?? null;
}

function ModelList({
  kind,
  models,
  selected,
  onSelect,
}: {
  kind: "transcription" | "conversation";
  models: AnyModel[];
  selected: string | null;
  onSelect: (id: string) => void;
}) {
  const { t } = useTranslation();
  const { downloadTranscriptionModel, deleteTranscriptionModel, deleteCustomConversationModel } = useModels();
  const [filter, setFilter] = useState<ModelFilter>("all");
  const [search, setSearch] = useState("");
  const filters = kind === "conversation" ? [...baseFilters, { value: "vision" as const, label: "Vision", icon: Eye }] : baseFilters;
  const shown = models.filter(
    (model) => keeps[filter](model) && (search === "" || containsSearch(model.name, search) || containsSearch(model.model, search)),
  );
  return (
    <div className="flex flex-col gap-6">
      <Card>
        <CardHeader className="pb-6">
          <CardDescription>{t(kind === "transcription" ? "TranscriptionModelsTip" : "ConversationModelsTip")}</CardDescription>
        </CardHeader>
      </Card>
      <ListToolbar filters={filters} filter={filter} onFilterChange={setFilter} search={search} onSearchChange={setSearch} />
      <div className="scrollbar-thin flex max-h-[325px] flex-col gap-3 overflow-y-auto">
        {shown.length === 0 ? (
          <p className="py-8 text-center text-sm text-muted-foreground">
            {t(kind === "transcription" ? "TranscriptionModelsNotFound" : "ConversationModelsNotFound")}
          </p>
        ) : (
          shown.map((model, index) => (
            <ModelCard
              key={`${model.model}-${index}`}
              model={model}
              active={model.model === selected}
              onClick={() => onSelect(model.model)}
              onDownload={(id) => void downloadTranscriptionModel(id)}
              onDelete={(id) => void deleteTranscriptionModel(id)}
              onDeleteCustom={(id) => void deleteCustomConversationModel(id)}
            />
          ))
        )}
      </div>
    </div>
  );
}

export function ModelListPage() {
  const { t } = useTranslation();
  const { updateTranscriptionModel, updateConversationModel } = appActions;
  const { state: catalogue } = useModels();
  const [tab, setTab] = useState("transcription");
  const arrived = useAppSelector((state) => state !== null);
  const transcriptionModel = useAppSelector((state) => state?.transcription_model ?? null);
  const conversationModel = useAppSelector((state) => state?.conversation_model ?? null);

  // Keeps each selection on a downloaded model, sending only a change.
  useEffect(() => {
    if (!arrived) return;
    const transcription = automaticSelection(catalogue.transcription_models, transcriptionModel);
    if (transcription !== undefined && transcription !== transcriptionModel) void updateTranscriptionModel(transcription);
    const conversation = automaticSelection(catalogue.conversation_models, conversationModel);
    if (conversation !== undefined && conversation !== conversationModel) void updateConversationModel(conversation);
  }, [arrived, catalogue, transcriptionModel, conversationModel, updateTranscriptionModel, updateConversationModel]);

  return (
    <SettingsPage>
      <Tabs.Root value={tab} onValueChange={setTab} className="flex min-h-0 flex-1 flex-col">
        <SettingsPageHeader className="flex flex-col gap-3">
          <div className="flex items-start justify-between gap-4">
            <div className="flex flex-col gap-1">
              <SettingsPageTitle>{t("Models")}</SettingsPageTitle>
              <p className="text-[13px] text-muted-foreground">{t("manageModelsDescription1")}</p>
              <p className="text-[13px] text-muted-foreground">{t("manageModelsDescription2")}</p>
            </div>
            {tab === "conversation" && (
              <Menu>
                <MenuTrigger asChild>
                  <Button size="sm" className="no-drag shrink-0">
                    <Plus />
                    {t("AddNewModel")}
                  </Button>
                </MenuTrigger>
                <MenuContent className="w-[200px]">
                  <MenuItem asChild>
                    <Link to="/models/add">{t("FromScratch")}</Link>
                  </MenuItem>
                  <MenuSeparator />
                  <MenuLabel>{t("Templates")}</MenuLabel>
                  {modelTemplates.map((template) => (
                    <MenuItem key={template.label} asChild>
                      <Link to="/models/add" state={{ template: { url: template.url } }}>
                        {template.label}
                      </Link>
                    </MenuItem>
                  ))}
                  <MenuItem asChild>
                    <Link to="/models/add">Custom</Link>
                  </MenuItem>
                </MenuContent>
              </Menu>
            )}
          </div>
          <Tabs.List className="no-drag inline-flex w-fit rounded-full bg-background-surface p-1">
            {(["transcription", "conversation"] as const).map((value) => (
              <Tabs.Trigger
                key={value}
                value={value}
                className="rounded-full px-4 py-1.5 text-sm font-medium data-[state=active]:bg-background data-[state=active]:shadow-sm"
              >
                {value === "transcription" ? "Transcription" : "Conversation"}
              </Tabs.Trigger>
            ))}
          </Tabs.List>
        </SettingsPageHeader>
        <SettingsPageBody>
          <Tabs.Content value="transcription">
            <ModelList
              kind="transcription"
              models={catalogue.transcription_models}
              selected={transcriptionModel}
              onSelect={(id) => void updateTranscriptionModel(id)}
            />
          </Tabs.Content>
          <Tabs.Content value="conversation">
            <ModelList
              kind="conversation"
              models={catalogue.conversation_models}
              selected={conversationModel}
              onSelect={(id) => void updateConversationModel(id)}
            />
          </Tabs.Content>
        </SettingsPageBody>
      </Tabs.Root>
    </SettingsPage>
  );
}
