import * as Collapsible from "@radix-ui/react-collapsible";
import { ChevronRight, Code, Columns2, FileText, FolderPlus, FolderSearch, List, Search, type LucideIcon } from "lucide-react";
import { useState } from "react";
import type { ConversationToolCallMessage, ToolCall } from "@/foundation/state";

const toolIcons: Record<string, LucideIcon> = {
  read_graph: Columns2,
  add_observations: FolderPlus,
  add_nodes: FileText,
  search_nodes: FolderSearch,
  add_tasks: List,
  firecrawl_search: Search,
};

export type ToolResponse = (toolCallId: string) => string | undefined;

// One tool call: its name, and the tool's answer once the card is opened.
export function ToolCallCard({
  toolCall,
  toolResponse,
}: {
  toolCall: Pick<ToolCall, "id"> & { function: { name: string } };
  toolResponse: ToolResponse;
}) {
  const [open, setOpen] = useState(false);
  const Icon = toolIcons[toolCall.function.name] ?? Code;
  return (
    <Collapsible.Root
      open={open}
      onOpenChange={setOpen}
      className="my-1 max-w-[90%] self-start overflow-hidden rounded-xl border bg-muted/30"
      data-testid="tool-call-card"
    >
      <Collapsible.Trigger
        className={`no-drag flex w-full items-center gap-2 px-3 py-1.5 text-sm text-emerald-700 dark:text-emerald-400 ${open ? "border-b" : ""}`}
      >
        <Icon className="h-4 w-4" />
        <span className="flex-1 text-left">{toolCall.function.name}</span>
        <ChevronRight className={`h-4 w-4 transition-transform ${open ? "rotate-90" : ""}`} />
      </Collapsible.Trigger>
      <Collapsible.Content className="whitespace-pre-wrap break-words bg-muted px-3 py-2 text-xs">
        {toolResponse(toolCall.id)}
      </Collapsible.Content>
    </Collapsible.Root>
  );
}

export function ToolCallsMessage({ message, toolResponse }: { message: ConversationToolCallMessage; toolResponse: ToolResponse }) {
  return (
    <>
      {message.tool_calls.map((call) => (
        <ToolCallCard key={call.id} toolCall={call} toolResponse={toolResponse} />
      ))}
    </>
  );
}
