import { useMemo } from "react";
import { sendEvent } from "./sendEvent";
import { useAppSelector } from "./StateProvider";
import type { NewPersona, Persona } from "./types";

export function usePersonas() {
  const personasContext = useAppSelector((state) => state?.personas_context ?? null);
  return useMemo(() => {
    return {
      state: personasContext === null ? null : { context: personasContext },
      // Sends the listed persona with that id, or null (no persona) when none has it.
      changePersona: (id: string | null) =>
        sendEvent("ActionChangePersona", personasContext?.personas.find((persona) => persona.id === id) ?? null),
      addPersona: (persona: NewPersona) => sendEvent("ActionAddPersona", persona),
      updatePersona: (persona: Persona) => sendEvent("ActionUpdatePersona", persona),
      deletePersona: (id: string) => sendEvent("ActionDeletePersona", id),
      duplicatePersona: (persona: Persona) => sendEvent("ActionDuplicatePersona", persona),
    };
  }, [personasContext]);
}
