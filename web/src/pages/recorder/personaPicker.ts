import type { Persona } from "@/foundation/state";

// The row value of "No Persona".
export const noPersonaRow = "no-persona";

// The row Ctrl+1 to Ctrl+9 select: "No Persona", then the first eight personas;
// null for a digit past the list.
export function rowForDigit(digit: number, personas: Pick<Persona, "id">[]): string | null {
  if (digit === 1) return noPersonaRow;
  if (digit < 2 || digit > 9) return null;
  return personas[digit - 2]?.id ?? null;
}

// The selected row: the active persona's, or "No Persona" when it is not listed.
export function selectedRow(activeId: string | undefined, personas: Pick<Persona, "id">[]): string {
  return personas.some((persona) => persona.id === activeId) ? activeId! : noPersonaRow;
}
