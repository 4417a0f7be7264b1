import { format } from "date-fns";
import { memo, useEffect, useRef, useState } from "react";
import { MarkdownMessage } from "@/conversation/MarkdownMessage";
import { ToolCallCard } from "@/conversation/ToolCallCard";
import { useCopiedMark, useCopyToClipboard } from "@/conversation/useCopyToClipboard";
import { contentParts, isTextContent } from "@/foundation/lib/typeGuards";
import type { ConversationMessage, ConversationTextMessage } from "@/foundation/state";
import { Button } from "@/foundation/ui/Button";
import { Check, Copy, Sparkles, User } from "lucide-react";
import { HistoryAudioButton } from "./HistoryAudioButton";
import { ImageViewer } from "./ImageViewer";

// 12-hour time with its marker, in lower case: "09:05 pm".
export function messageTime(createdAt: string): string {
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? "" : format(date, "hh:mm a").toLowerCase();
}

const isToolResult = (message: ConversationMessage) => message.role === "tool" && "tool_call_id" in message;
const isToolCall = (message: ConversationMessage) => "tool_calls" in message;

function shown(message: ConversationMessage): boolean {
  if (message.role === "system") return false;
  if (isToolResult(message) || isToolCall(message)) return true;
  return contentParts(message).some((part) => (isTextContent(part) ? part.text.trim() !== "" : part?.type === "image_url"));
}

function CopyButton({ text }: { text: string }) {
  const [, copy] = useCopyToClipboard();
  const [copied, flash] = useCopiedMark();
  return (
    <Button
      variant="ghost"
      size="icon"
      className="size-5 [&_svg]:size-3"
      aria-label="Copy"
      onClick={() => void copy(text).then((done) => done && flash())}
    >
      {copied ? <Check /> : <Copy />}
    </Button>
  );
}

// One conversation, read-only, scrolled to its newest message. Drawn again, and
// scrolled down again, only when the conversation itself changes.
export const HistoryMessageList = memo(function HistoryMessageList({ conversation }: { conversation: ConversationMessage[] }) {
  const end = useRef<HTMLDivElement>(null);
  const [image, setImage] = useState<string | null>(null);
  // Only the message column scrolls: scrollIntoView would move the window's frame too.
  useEffect(() => {
    const scroller = end.current?.closest("[data-message-scroller]");
    if (scroller) scroller.scrollTop = scroller.scrollHeight;
  }, [conversation]);
  const answer = (id: string) => {
    const found = conversation.find((message) => isToolResult(message) && (message as { tool_call_id: string }).tool_call_id === id);
    return found ? (found as { content: string }).content : undefined;
  };
  return (
    <div className="flex flex-col gap-3 px-4 pb-4 pt-3" data-testid="history-messages">
      {conversation.filter(shown).map((message, index) => {
        if (isToolResult(message)) return null;
        const user = message.role === "user";
        return (
          <div key={index} className="flex gap-3" data-testid="history-message" data-role={message.role}>
            <span
              className={`flex size-8 shrink-0 items-center justify-center rounded-full ${user ? "bg-gray-200 dark:bg-background-surface-highest" : "bg-amber-50 dark:bg-background-surface-highest"}`}
            >
              {user ? <User className="size-4" /> : <Sparkles className="size-4 text-primary" />}
            </span>
            <div className="flex min-w-0 flex-col gap-3">
              {"tool_calls" in message
                ? message.tool_calls.map((call) => <ToolCallCard key={call.id} toolCall={call} toolResponse={answer} />)
                : contentParts(message).map((part, partIndex) => {
                    if (isTextContent(part)) {
                      if (part.text.trim() === "") return null;
                      return (
                        <div key={partIndex} className="flex flex-col gap-1">
                          <div
                            className={`rounded-2xl p-3 text-sm ${user ? "bg-gray-100 italic dark:bg-background-surface-high" : "bg-amber-50/60 dark:bg-background-surface"}`}
                          >
                            {user ? part.text : <MarkdownMessage>{part.text}</MarkdownMessage>}
                          </div>
                          <div className="flex items-center gap-1 text-xs text-muted-foreground">
                            <span data-testid="message-time">{messageTime(message.created_at)}</span>
                            <CopyButton text={part.text} />
                            {(message as ConversationTextMessage).audio_file_path && (
                              <HistoryAudioButton audioFilePath={(message as ConversationTextMessage).audio_file_path!} />
                            )}
                          </div>
                        </div>
                      );
                    }
                    if (part?.type === "image_url") {
                      return (
                        <div key={partIndex} className="flex flex-col gap-1">
                          <button
                            type="button"
                            className="h-[100px] w-[200px] overflow-hidden rounded-md"
                            onClick={() => setImage(part.image_url.url)}
                          >
                            <img src={part.image_url.url} alt="" className="size-full object-cover transition-transform hover:scale-105" />
                          </button>
                          <span className="text-xs text-muted-foreground">{messageTime(message.created_at)}</span>
                        </div>
                      );
                    }
                    return null;
                  })}
            </div>
          </div>
        );
      })}
      <div ref={end} />
      {image && <ImageViewer src={image} onClose={() => setImage(null)} />}
    </div>
  );
});
