import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useParams } from "react-router";
import { useAppSelector, usePersonas, type NewPersona, type Persona } from "@/foundation/state";
import { useViewTransitionNavigate } from "@/foundation/lib/useViewTransitionNavigate";
import { showErrorToast } from "@/foundation/ui/Toast";
import { FormPageFrame } from "../models/FormPageFrame";
import { PersonaForm } from "./PersonaForm";

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function AddPersonaPage() {
  const { t } = useTranslation();
  const listed = useAppSelector((state) => state?.personas_context.personas);
  const { addPersona } = usePersonas();
  const navigate = useViewTransitionNavigate();
  const template = (useLocation().state as { persona?: Persona } | null)?.persona ?? null;
  const personas = listed ?? [];
  return (
    <FormPageFrame back="/personas" title="AddNewPersona" description="ManagePersonasDescription1">
      <PersonaForm
        defaultValues={template}
        onCancel={() => navigate("/personas")}
        onSave={(values) => {
          if (personas.some((persona) => sameName(persona.name, values.name)))
            return void showErrorToast(t("PersonaWithNameAlreadyExists"));
          const request: NewPersona = {
            name: values.name,
            description: values.description,
            system_prompt: values.system_prompt,
            voice_command: values.voice_command,
            paste_on_finish: values.paste_on_finish,
            icon: values.icon,
            record_output_audio: values.record_output_audio,
            examples: values.examples,
          };
          void addPersona(request);
          navigate("/personas");
        }}
      />
    </FormPageFrame>
  );
}

export function EditPersonaPage() {
  const { t } = useTranslation();
  const { id } = useParams();
  const listed = useAppSelector((state) => state?.personas_context.personas);
  const { updatePersona } = usePersonas();
  const navigate = useViewTransitionNavigate();
  const personas = listed ?? [];
  const persona = personas.find((candidate) => candidate.id === id);
  useEffect(() => {
    if (!persona) navigate("/personas", { replace: true });
  }, [persona, navigate]);
  if (!persona) return null;
  return (
    <FormPageFrame back="/personas" title="EditPersona" description="ManagePersonasDescription1">
      <PersonaForm
        key={persona.id}
        defaultValues={persona}
        onCancel={() => navigate("/personas")}
        onSave={(values) => {
          if (personas.some((other) => other.id !== persona.id && sameName(other.name, values.name)))
            return void showErrorToast(t("PersonaWithNameAlreadyExists"));
          void updatePersona({ ...persona, ...values, id: persona.id });
          navigate("/personas");
        }}
      />
    </FormPageFrame>
  );
}
