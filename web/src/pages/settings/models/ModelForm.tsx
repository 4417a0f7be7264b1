import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import type { NewConversationModel } from "@/models";
import { Label } from "@/foundation/ui/Label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/foundation/ui/Select";
import { showErrorToast } from "@/foundation/ui/Toast";
import { Card, CardDescription, CardHeader } from "../ui/Card";
import { FormActions, TextField } from "../ui/Form";
import { modelTemplates } from "./modelTemplates";

export type ModelFormValues = Omit<NewConversationModel, "api_key"> & { api_key?: string };

interface ModelFormProps {
  onSave: (values: ModelFormValues) => void;
  onCancel: () => void;
  defaultValues?: Partial<{ model: string; url: string; api_key: string | null; supports_tools: boolean; supports_vision: boolean }>;
}

const isAbsoluteUrl = (text: string) => {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
};

export function ModelForm({ onSave, onCancel, defaultValues }: ModelFormProps) {
  const { t } = useTranslation();
  const [model, setModel] = useState(defaultValues?.model || "");
  const [url, setUrl] = useState(defaultValues?.url || "");
  const [apiKey, setApiKey] = useState(defaultValues?.api_key || "");
  const [supportsTools, setSupportsTools] = useState(defaultValues?.supports_tools || false);
  const [supportsVision, setSupportsVision] = useState(defaultValues?.supports_vision || false);
  const template = modelTemplates.find((entry) => entry.url === url)?.url ?? "Custom";

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (model.trim() === "") return void showErrorToast(t("ModelRequired"));
    if (url.trim() === "") return void showErrorToast(t("ModelURLRequired"));
    if (!isAbsoluteUrl(url.trim())) return void showErrorToast(t("InvalidURL"));
    onSave({
      model: model.trim(),
      url: url.trim(),
      ...(apiKey.trim() === "" ? {} : { api_key: apiKey.trim() }),
      supports_tools: supportsTools,
      supports_vision: supportsVision,
    });
  };

  const check = (id: string, label: string, checked: boolean, change: (value: boolean) => void) => (
    <label htmlFor={id} className="flex cursor-pointer items-center gap-2 text-sm">
      <input id={id} type="checkbox" className="size-4 accent-primary" checked={checked} onChange={(e) => change(e.target.checked)} />
      {t(label)}
    </label>
  );

  return (
    <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col">
      <div className="scrollbar-thin flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto p-6">
        <Card>
          <CardHeader className="pb-6">
            <CardDescription>{t("AddModelDescription")}</CardDescription>
          </CardHeader>
        </Card>
        <div className="flex flex-col gap-2">
          <Label>{t("ModelTemplate")}</Label>
          <Select value={template} onValueChange={(value) => value !== "Custom" && setUrl(value)}>
            <SelectTrigger aria-label={t("ModelTemplate")}>
              <SelectValue placeholder={t("SelectModelTemplate")} />
            </SelectTrigger>
            <SelectContent>
              {modelTemplates.map((entry) => (
                <SelectItem key={entry.label} value={entry.url} indicator={false}>
                  {entry.label}
                </SelectItem>
              ))}
              <SelectItem value="Custom" indicator={false}>
                Custom
              </SelectItem>
            </SelectContent>
          </Select>
        </div>
        <TextField id="model-id" label={t("Model")} placeholder={t("Required, e.g., gpt-4")} value={model} onChange={setModel} />
        <TextField
          id="model-url"
          label={t("APIEndpoint")}
          placeholder={t("Required, e.g., https://api.openai.com/v1")}
          value={url}
          onChange={setUrl}
        />
        <TextField
          id="model-key"
          label={t("APIKey")}
          placeholder={t("Optional")}
          value={apiKey}
          onChange={setApiKey}
          secret
          hint={t("APIKeyDescription")}
        />
        <div className="flex flex-col gap-3">
          {check("model-tools", "SupportsTools", supportsTools, setSupportsTools)}
          {check("model-vision", "SupportsVision", supportsVision, setSupportsVision)}
        </div>
      </div>
      <FormActions onCancel={onCancel} />
    </form>
  );
}
