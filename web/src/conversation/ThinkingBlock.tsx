import * as Collapsible from "@radix-ui/react-collapsible";
import { useState, type ReactNode } from "react";
import { ChevronDown, Lightbulb } from "lucide-react";

// A model's reasoning: "Thinking" while the section is still being written,
// "Thought process" once it is closed; collapsed until the user opens it.
export function ThinkingBlock({ open, children }: { open: boolean; children?: ReactNode }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <Collapsible.Root open={expanded} onOpenChange={setExpanded} className="my-2 w-full" data-testid="thinking-block">
      <Collapsible.Trigger className="no-drag flex w-full items-center justify-between rounded-full border bg-background-surface-high px-3 py-1 text-sm">
        {open ? (
          <span className="flex animate-pulse items-center gap-1.5">
            <Lightbulb className="h-3.5 w-3.5" />
            Thinking
            <span aria-hidden>
              <span className="animate-thinking-dots-1">.</span>
              <span className="animate-thinking-dots-2">.</span>
              <span className="animate-thinking-dots-3">.</span>
            </span>
          </span>
        ) : (
          <span>Thought process</span>
        )}
        <ChevronDown className={`h-4 w-4 transition-transform duration-200 ${expanded ? "rotate-180" : ""}`} />
      </Collapsible.Trigger>
      <Collapsible.Content className="mt-1 whitespace-pre-wrap rounded-lg border px-3 py-2 text-sm leading-relaxed text-muted-foreground">
        {children}
      </Collapsible.Content>
    </Collapsible.Root>
  );
}
