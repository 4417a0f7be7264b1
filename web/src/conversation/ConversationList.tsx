import { format } from "date-fns";
import { contentParts, isTextContent } from "@/foundation/lib/typeGuards";
import { memo } from "react";
import {
  useAppSelector,
  type ConversationMessage,
  type ConversationTextMessage,
  type ConversationToolCallMessage,
  type ConversationToolCallResultMessage,
} from "@/foundation/state";
import { AssistantMessage, ImageMessage, UserMessage } from "./Messages";
import { RecentConversations } from "./RecentConversations";
import { ToolCallsMessage, type ToolResponse } from "./ToolCallCard";

const isToolCallMessage = (message: ConversationMessage): message is ConversationToolCallMessage => "tool_calls" in message;
const isToolResult = (message: ConversationMessage): message is ConversationToolCallResultMessage =>
  !isToolCallMessage(message) && message.role === "tool";

// "09:05 AM" in local time; a time the back end did not write readably shows nothing.
export function messageTime(createdAt: string): string {
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? "" : format(date, "hh:mm a");
}

// A message that a patch left alone is the same object, and is not drawn again while
// a later one streams in.
const TextMessage = memo(function TextMessage({ message }: { message: ConversationTextMessage }) {
  const createdAt = messageTime(message.created_at);
  const parts = contentParts(message);
  return (
    <div className="flex flex-col">
      {parts.map((part, index) => {
        if (!isTextContent(part)) return part.type === "image_url" ? <ImageMessage key={index} message={part} /> : null;
        return message.role === "user" ? (
          <UserMessage key={index} message={part} createdAt={createdAt} />
        ) : (
          <AssistantMessage key={index} message={part} createdAt={createdAt} />
        );
      })}
    </div>
  );
});

// The open conversation, newest first: its container stacks from the bottom up, so
// the newest message sits at the bottom and the view stays there while it grows.
export function ConversationList() {
  const conversation = useAppSelector((state) => state?.conversation_context.conversation);
  if (conversation === undefined) return null;
  const shown = conversation.map((message, position) => ({ message, position })).filter(({ message }) => message.role !== "system");
  shown.reverse();
  const results = new Map<string, string>();
  for (const { message } of shown) {
    if (isToolResult(message) && !results.has(message.tool_call_id)) results.set(message.tool_call_id, message.content);
  }
  const toolResponse: ToolResponse = (id) => results.get(id);
  const hasUser = conversation.some((message) => message.role === "user");
  return (
    <>
      {!hasUser && <RecentConversations />}
      {shown.map(({ message, position }) => {
        // Keyed by place in the conversation, which new messages do not shift.
        if (isToolCallMessage(message)) {
          return (
            <div key={position} className="flex flex-col">
              <ToolCallsMessage message={message} toolResponse={toolResponse} />
            </div>
          );
        }
        if (isToolResult(message)) return null;
        return <TextMessage key={position} message={message} />;
      })}
    </>
  );
}
