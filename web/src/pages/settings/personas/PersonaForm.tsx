import { Plus, Trash2 } from "lucide-react";
import { useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Persona, PersonaExample } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Label } from "@/foundation/ui/Label";
import { showErrorToast } from "@/foundation/ui/Toast";
import { Input } from "@/foundation/ui/Input";
import { Textarea } from "@/foundation/ui/Textarea";
import { Card } from "../ui/Card";
import { SettingsDialog, SettingsDialogTrigger } from "../ui/SettingsDialog";
import { SettingsSwitch } from "../ui/SettingsSwitch";
import { IconPicker } from "./IconPicker";
import { PersonaGlyph } from "./PersonaGlyphs";

export interface PersonaFormValues {
  id?: string;
  name: string;
  description: string;
  system_prompt: string;
  voice_command: string;
  paste_on_finish: boolean;
  record_output_audio: boolean;
  icon?: string;
  examples: PersonaExample[];
}

// What the form hands on: the defaults it was given overlaid by its fields.
export type PersonaFormResult = Partial<Persona> & PersonaFormValues & { icon: string };

interface PersonaFormProps {
  onSave: (values: PersonaFormResult) => void;
  onCancel: () => void;
  defaultValues?: Partial<Persona> | null;
}

// An absent, null, empty or false default leaves the starting value.
function startingValues(defaults: Partial<Persona> | null | undefined): PersonaFormValues {
  return {
    id: defaults?.id || undefined,
    name: defaults?.name || "",
    description: defaults?.description || "",
    system_prompt: defaults?.system_prompt || "",
    voice_command: defaults?.voice_command || "",
    paste_on_finish: defaults?.paste_on_finish || false,
    record_output_audio: defaults?.record_output_audio || false,
    icon: defaults?.icon || undefined,
    examples: defaults?.examples?.length ? defaults.examples.map((example) => ({ ...example })) : [],
  };
}

const Field = ({ id, label, children }: { id: string; label: string; children: ReactNode }) => (
  <div className="flex flex-1 flex-col gap-2">
    <Label htmlFor={id}>{label}</Label>
    {children}
  </div>
);

function SwitchCard({
  id,
  title,
  description,
  checked,
  onChange,
}: {
  id: string;
  title: string;
  description: string;
  checked: boolean;
  onChange: (value: boolean) => void;
}) {
  return (
    <Card className="flex items-center justify-between gap-4 p-4">
      <div className="flex flex-col gap-1">
        <Label htmlFor={id}>{title}</Label>
        <p className="text-[13px] text-muted-foreground">{description}</p>
      </div>
      <SettingsSwitch id={id} checked={checked} onCheckedChange={onChange} />
    </Card>
  );
}

export function PersonaForm({ onSave, onCancel, defaultValues }: PersonaFormProps) {
  const { t } = useTranslation();
  const [values, setValues] = useState(() => startingValues(defaultValues));
  const [pickerOpen, setPickerOpen] = useState(false);
  const set = <K extends keyof PersonaFormValues>(key: K, value: PersonaFormValues[K]) =>
    setValues((current) => ({ ...current, [key]: value }));
  const setExample = (index: number, change: Partial<PersonaExample>) =>
    set(
      "examples",
      values.examples.map((example, at) => (at === index ? { ...example, ...change } : example)),
    );

  // Nothing is trimmed: a name of spaces is a name.
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (values.name === "") return void showErrorToast(t("PersonaNameRequired"));
    if (values.system_prompt === "") return void showErrorToast(t("SystemPromptRequired"));
    onSave({ ...defaultValues, ...values, id: defaultValues?.id ?? values.id, icon: values.icon ?? "sparkle" });
  };

  return (
    <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col">
      <div className="scrollbar-thin flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto p-6">
        <SettingsDialog open={pickerOpen} onOpenChange={setPickerOpen}>
          <SettingsDialogTrigger asChild>
            <button
              type="button"
              data-testid="icon-card"
              className="flex cursor-pointer items-center gap-4 rounded-2xl bg-background-surface p-4 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring"
            >
              <div className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-background">
                <PersonaGlyph icon={values.icon} className="size-5 text-primary" />
              </div>
              <div className="flex flex-col gap-1">
                <span className="text-sm font-medium">{t("PersonaIcon")}</span>
                <span className="text-[13px] text-muted-foreground">{t("PersonaIconDescription")}</span>
              </div>
            </button>
          </SettingsDialogTrigger>
          {pickerOpen && <IconPicker defaultIcon={values.icon} onSave={(icon) => set("icon", icon)} />}
        </SettingsDialog>
        <div className="flex gap-4">
          <Field id="persona-name" label={t("Name")}>
            <Input
              id="persona-name"
              placeholder={t("Required")}
              value={values.name}
              onChange={(event) => set("name", event.target.value)}
            />
          </Field>
          <Field id="persona-voice-command" label={t("VoiceCommand")}>
            <Input
              id="persona-voice-command"
              placeholder={t("Optional")}
              value={values.voice_command}
              onChange={(event) => set("voice_command", event.target.value)}
            />
          </Field>
        </div>
        <Field id="persona-description" label={t("Description")}>
          <Input
            id="persona-description"
            placeholder={t("Optional")}
            value={values.description}
            onChange={(event) => set("description", event.target.value)}
          />
        </Field>
        <Field id="persona-system-prompt" label={t("SystemPrompt")}>
          <Textarea
            id="persona-system-prompt"
            rows={7}
            placeholder={t("Required")}
            value={values.system_prompt}
            onChange={(event) => set("system_prompt", event.target.value)}
          />
          <p className="text-[13px] text-muted-foreground">{t("SystemPromptDescription")}</p>
        </Field>
        <div className="flex flex-col gap-2">
          <div className="flex items-center justify-between">
            <Label>{t("Examples")}</Label>
            <Button
              type="button"
              size="sm"
              variant="outline"
              onClick={() => set("examples", [...values.examples, { question: "", answer: "" }])}
            >
              <Plus />
              {t("AddExample")}
            </Button>
          </div>
          <p className="text-[13px] text-muted-foreground">{t("ExamplesDescription")}</p>
          {values.examples.length === 0 ? (
            <p className="py-4 text-center text-sm text-muted-foreground">No examples yet. Add your first example above.</p>
          ) : (
            values.examples.map((example, index) => (
              <Card key={index} data-testid="example-card" className="flex flex-col gap-3 p-4">
                <div className="flex items-center justify-between">
                  <span className="text-sm font-semibold">Example {index + 1}</span>
                  <Button
                    type="button"
                    size="icon"
                    variant="ghost"
                    aria-label={t("RemoveExample")}
                    className="size-8 text-destructive-text"
                    onClick={() =>
                      set(
                        "examples",
                        values.examples.filter((_, at) => at !== index),
                      )
                    }
                  >
                    <Trash2 />
                  </Button>
                </div>
                <Field id={`example-question-${index}`} label={t("Question")}>
                  <Input
                    id={`example-question-${index}`}
                    placeholder={t("QuestionPlaceholder")}
                    value={example.question}
                    onChange={(event) => setExample(index, { question: event.target.value })}
                  />
                </Field>
                <Field id={`example-answer-${index}`} label={t("Answer")}>
                  <Textarea
                    id={`example-answer-${index}`}
                    rows={3}
                    placeholder={t("AnswerPlaceholder")}
                    value={example.answer}
                    onChange={(event) => setExample(index, { answer: event.target.value })}
                  />
                </Field>
              </Card>
            ))
          )}
        </div>
        <SwitchCard
          id="persona-paste-on-finish"
          title={t("PasteOnFinish")}
          description={t("PasteOnFinishDescription")}
          checked={values.paste_on_finish}
          onChange={(value) => set("paste_on_finish", value)}
        />
        <SwitchCard
          id="persona-record-output-audio"
          title={t("RecordOutputAudio")}
          description={t("RecordOutputAudioDescription")}
          checked={values.record_output_audio}
          onChange={(value) => set("record_output_audio", value)}
        />
      </div>
      <div className="flex gap-2 border-t px-6 py-4">
        <Button type="button" variant="outline" className="w-full" onClick={onCancel}>
          {t("Cancel")}
        </Button>
        <Button type="submit" className="w-full">
          {t("Save")}
        </Button>
      </div>
    </form>
  );
}
