import { Cloud, HardDrive, Plus, Trash2 } from "lucide-react";
import { useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { isLocalServer } from "@/foundation/lib/typeGuards";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import type { MCPServerConfig } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Label } from "@/foundation/ui/Label";
import { RadioGroup, RadioGroupItem } from "@/foundation/ui/RadioGroup";
import { showErrorToast } from "@/foundation/ui/Toast";
import { Input } from "@/foundation/ui/Input";
import { Card, CardContent } from "../ui/Card";
import { FormActions, TextField } from "../ui/Form";
import { isUsableToolKey, newUuid, toolKeyFromName } from "./toolKey";

type ServerType = "Local" | "External";

// One environment variable as the form edits it. Rows are keyed by a number of
// their own, so a row keeps its place while its name changes; a value that was
// saved before stays masked on screen.
interface EnvRow {
  rowId: number;
  name: string;
  value: string;
  saved: boolean;
}

interface ToolFormProps {
  onSave: (config: MCPServerConfig) => void;
  onCancel: () => void;
  defaultValues?: MCPServerConfig;
}

export const invalidToolKeyText = "A tool key holds up to 61 letters, digits, '_' or '-', without \"--\" and not ending in '-'.";

export function ToolForm({ onSave, onCancel, defaultValues }: ToolFormProps) {
  const { t } = useTranslation();
  const nextRowId = useRef(0);
  const makeRow = (name: string, value: string, saved: boolean): EnvRow => ({ rowId: nextRowId.current++, name, value, saved });
  const storedLocal = defaultValues && isLocalServer(defaultValues.kind) ? defaultValues.kind.Local : null;
  const [type, setType] = useState<ServerType>(defaultValues && !storedLocal ? "External" : "Local");
  const [name, setName] = useState(defaultValues?.name ?? "");
  const [key, setKey] = useState(defaultValues?.key ?? "");
  const [description, setDescription] = useState(defaultValues?.description ?? "");
  const [command, setCommand] = useState(storedLocal?.command ?? "");
  const [rows, setRows] = useState<EnvRow[]>(() =>
    Object.entries(storedLocal?.env_vars ?? {}).map(([rowName, value]) => makeRow(rowName, value, true)),
  );
  const [url, setUrl] = useState(defaultValues && "External" in defaultValues.kind ? defaultValues.kind.External.url : "");

  const changeType = (next: ServerType) => {
    if (next === type) return;
    setType(next);
    setCommand("");
    setRows([]);
    setUrl("");
  };
  const changeRow = (rowId: number, change: Partial<EnvRow>) =>
    setRows((current) => current.map((row) => (row.rowId === rowId ? { ...row, ...change } : row)));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (key === "") return void showErrorToast(t("ToolKeyRequired"));
    if (!isUsableToolKey(key)) return void showErrorToast(t(invalidToolKeyText));
    if (type === "Local" && command === "") return void showErrorToast(t("ToolCommandRequired"));
    if (type === "External" && url === "") return void showErrorToast(t("ToolURLRequired"));
    const envVars: Record<string, string> = {};
    for (const row of rows) if (row.name !== "") envVars[row.name] = row.value;
    onSave({
      id: newUuid(),
      name,
      key,
      description,
      kind: type === "Local" ? { Local: { command, env_vars: envVars } } : { External: { url } },
      enabled: false,
      state: "Disabled",
    });
  };

  const typeOption = (value: ServerType, Icon: typeof HardDrive, title: string, description: string) => (
    <Label
      htmlFor={`tool-type-${value}`}
      title={t(description)}
      className={mergeClassNames(
        "flex cursor-pointer items-center gap-3 rounded-2xl border p-3",
        type === value ? "border-primary" : "border-input",
      )}
    >
      <RadioGroupItem id={`tool-type-${value}`} value={value} />
      <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-background">
        <Icon className={mergeClassNames("size-5", value === "Local" ? "text-primary" : "text-blue-500")} />
      </div>
      <div className="flex min-w-0 flex-col gap-1">
        <span className="font-bold">{t(title)}</span>
        <span className="text-xs font-normal text-muted-foreground" data-testid="tool-type-description">
          {t(description)}
        </span>
      </div>
    </Label>
  );

  return (
    <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col">
      <div className="scrollbar-thin flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto p-6">
        <Card>
          <CardContent className="pt-6">
            <RadioGroup value={type} onValueChange={(value) => changeType(value as ServerType)} className="grid-cols-2">
              {typeOption("Local", HardDrive, "LocalServer", "LocalServerShortDescription")}
              {typeOption("External", Cloud, "ExternalServer", "ExternalServerShortDescription")}
            </RadioGroup>
          </CardContent>
        </Card>
        <div className="grid grid-cols-2 gap-4">
          <TextField
            id="tool-name"
            label={t("Name")}
            placeholder={t("Optional")}
            value={name}
            onChange={(value) => {
              setName(value);
              setKey(toolKeyFromName(value));
            }}
          />
          <TextField id="tool-key" label={t("ToolKey")} placeholder={t("Required")} value={key} onChange={setKey} />
        </div>
        <TextField
          id="tool-description"
          label={t("Description")}
          placeholder={t("Optional")}
          value={description}
          onChange={setDescription}
        />
        {type === "Local" ? (
          <>
            <TextField
              id="tool-command"
              label={t("Command")}
              placeholder={t("Required, like: npx -y @modelcontextprotocol/server-everything")}
              value={command}
              onChange={setCommand}
            />
            <div className="flex flex-col gap-2">
              <div className="flex items-center justify-between">
                <Label>{t("Environment Variables")}</Label>
                <Button
                  type="button"
                  variant="outline"
                  size="xs"
                  onClick={() => setRows((current) => [...current, makeRow("", "", false)])}
                >
                  <Plus />
                  {t("AddVariable")}
                </Button>
              </div>
              <div className="scrollbar-thin flex h-[130px] flex-col gap-2 overflow-y-auto rounded-2xl border p-2">
                {rows.length === 0 ? (
                  <div className="flex flex-1 items-center justify-center text-sm text-muted-foreground">{t("NoEnvironmentVariables")}</div>
                ) : (
                  rows.map((row) => (
                    <div key={row.rowId} data-testid="env-row" className="flex items-center gap-2">
                      <Input
                        size="sm"
                        aria-label={t("Name")}
                        placeholder={t("Name")}
                        value={row.name}
                        onChange={(event) => changeRow(row.rowId, { name: event.target.value })}
                      />
                      <Input
                        size="sm"
                        type={row.saved ? "password" : "text"}
                        autoComplete="off"
                        aria-label={t("Value")}
                        placeholder={t("Value")}
                        value={row.value}
                        onChange={(event) => changeRow(row.rowId, { value: event.target.value })}
                      />
                      <Button
                        type="button"
                        variant="ghost"
                        size="icon"
                        aria-label={t("Delete")}
                        className="size-8 shrink-0 text-muted-foreground hover:text-destructive"
                        onClick={() => setRows((current) => current.filter((other) => other.rowId !== row.rowId))}
                      >
                        <Trash2 />
                      </Button>
                    </div>
                  ))
                )}
              </div>
            </div>
          </>
        ) : (
          <TextField
            id="tool-url"
            label={t("Server URL (SSE)")}
            placeholder={t("Required, e.g., http://localhost:8080/events")}
            value={url}
            onChange={setUrl}
          />
        )}
      </div>
      <FormActions onCancel={onCancel} />
    </form>
  );
}
