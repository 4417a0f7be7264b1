import * as RadioGroupPrimitive from "@radix-ui/react-radio-group";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Circle } from "lucide-react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import { useAppSelector, usePersonas } from "@/foundation/state";
import { noPersonaRow, rowForDigit, selectedRow } from "./personaPicker";

// The persona list the persona shortcut opens: each choice is sent at once, and
// the highlight follows the state, also when the back end cycles it.
export function PersonaPicker() {
  const { t } = useTranslation();
  const listed = useAppSelector((state) => state?.personas_context.personas);
  const activeId = useAppSelector((state) => state?.active_persona?.id);
  const { changePersona } = usePersonas();
  const list = useRef<HTMLDivElement>(null);
  const personas = listed ?? [];
  const selected = selectedRow(activeId, personas);
  const choose = (row: string) => void changePersona(row === noPersonaRow ? null : row);

  const latest = useRef({ personas, choose });
  latest.current = { personas, choose };
  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (!event.ctrlKey || !/^Digit[1-9]$/.test(event.code)) return;
      event.preventDefault();
      const row = rowForDigit(Number(event.code.slice(5)), latest.current.personas);
      if (row !== null) latest.current.choose(row);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const shown = useRef(false);
  const arrived = listed !== undefined;
  useEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(`[data-row="${CSS.escape(selected)}"]`);
    if (!row) return;
    row.focus({ preventScroll: true });
    // As little as needed when the picker opens, to the middle on every change after.
    row.scrollIntoView({ behavior: "smooth", block: shown.current ? "center" : "nearest" });
    shown.current = true;
  }, [selected, arrived]);

  if (listed === undefined) return null;
  const rows = [{ id: noPersonaRow, name: t("noPersona") }, ...personas];
  // Enter sends the selection again; the arrows select the next or previous row,
  // round the ends, and the focus follows once the state has the new persona.
  const onKeyDown = (event: KeyboardEvent) => {
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
    if (event.key !== "Enter" && step === undefined) return;
    event.preventDefault();
    event.stopPropagation();
    if (step === undefined) {
      choose(selected);
      return;
    }
    const at = rows.findIndex((row) => row.id === selected);
    choose(rows[(at + step + rows.length) % rows.length]!.id);
  };
  return (
    <RadioGroupPrimitive.Root
      ref={list}
      value={selected}
      onValueChange={choose}
      onKeyDownCapture={onKeyDown}
      aria-label={t("selectPersona")}
      className="scrollbar-custom flex h-full flex-col gap-1 overflow-y-auto py-2"
      data-testid="persona-picker"
    >
      {rows.map((row) => (
        <RadioGroupPrimitive.Item
          key={row.id}
          value={row.id}
          data-row={row.id}
          className={mergeClassNames(
            "no-drag flex w-full items-center justify-between rounded-xl px-3 py-2 text-left text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring",
            row.id === selected ? "bg-accent text-accent-foreground" : "text-muted-foreground hover:bg-accent/50",
          )}
        >
          <span className="truncate">{row.name}</span>
          <span className="flex h-4 w-4 items-center justify-center rounded-full border border-primary text-primary">
            <RadioGroupPrimitive.Indicator>
              <Circle className="h-2.5 w-2.5 fill-current" />
            </RadioGroupPrimitive.Indicator>
          </span>
        </RadioGroupPrimitive.Item>
      ))}
    </RadioGroupPrimitive.Root>
  );
}
