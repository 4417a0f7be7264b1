import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Check, Copy } from "lucide-react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";
import type { ChatCompletionMessageContent, ConversationToolCallResultMessage } from "@/foundation/state";
import { MarkdownMessage } from "./MarkdownMessage";
import { useCopiedMark, useCopyToClipboard } from "./useCopyToClipboard";

type TextPart = Extract<ChatCompletionMessageContent, { type: "text" }>;
type ImagePart = Extract<ChatCompletionMessageContent, { type: "image_url" }>;

export function CopyMessageButton({ text }: { text: string }) {
  const { t } = useTranslation();
  const [, copy] = useCopyToClipboard();
  const [copied, flash] = useCopiedMark();
  return (
    <button
      type="button"
      title={copied ? t("copied") : t("copy")}
      aria-label={copied ? t("copied") : t("copy")}
      className="no-drag rounded p-0.5 text-muted-foreground hover:text-foreground [&_svg]:size-3"
      onClick={() => {
        void copy(text);
        flash();
      }}
    >
      {copied ? <Check /> : <Copy />}
    </button>
  );
}

function MessageBlock({
  role,
  text,
  createdAt,
  children,
}: {
  role: "user" | "assistant";
  text: string;
  createdAt: string;
  children: ReactNode;
}) {
  return (
    <div
      data-role={role}
      className={mergeClassNames(
        "group/message flex w-fit min-w-[300px] max-w-[90%] flex-col py-1",
        role === "user" ? "my-3 self-end" : "self-start",
      )}
    >
      {children}
      <div className="flex items-center gap-2">
        <span className="text-xs text-muted-foreground">{createdAt}</span>
        <CopyMessageButton text={text} />
      </div>
    </div>
  );
}

export function UserMessage({ message, createdAt }: { message: TextPart; createdAt: string }) {
  return (
    <MessageBlock role="user" text={message.text} createdAt={createdAt}>
      <p className="whitespace-pre-wrap break-words text-sm text-muted-foreground">{message.text}</p>
    </MessageBlock>
  );
}

export function AssistantMessage({ message, createdAt }: { message: TextPart; createdAt: string }) {
  return (
    <MessageBlock role="assistant" text={message.text} createdAt={createdAt}>
      <div className="break-words">
        <MarkdownMessage>{message.text}</MarkdownMessage>
      </div>
    </MessageBlock>
  );
}

export function ImageMessage({ message }: { message: ImagePart }) {
  const { t } = useTranslation();
  return (
    <div className="my-1 self-end overflow-hidden rounded-lg">
      <img src={message.image_url.url} alt={t("image")} className="h-[60px] w-[150px] object-cover transition-transform hover:scale-105" />
    </div>
  );
}

export function ToolResultMessage(_: { message: ConversationToolCallResultMessage }) {
  return null;
}
