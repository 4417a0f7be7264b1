import { memo, useDeferredValue, useMemo, type KeyboardEvent, type ReactNode } from "react";
import Markdown, { type Components, type Options } from "react-markdown";
import rehypeRaw from "rehype-raw";
import rehypeSanitize from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import { splitMarkdownBlocks } from "./markdownBlocks";
import { markdownSchema, rehypeScriptsAsText } from "./markdownSchema";
import { openUrl } from "@/foundation/opener";
import { ThinkingBlock } from "./ThinkingBlock";
import { rewriteThinking } from "./thinking";

const headingClasses = "my-2 whitespace-pre-wrap font-semibold text-foreground/90";

// Web and mail addresses open in the system's applications; nothing navigates the
// window itself.
const opensOutside = (href: string) => /^(https?|mailto):/i.test(href);

function open(href: string): void {
  console.info("Opening link", href);
  void openUrl(href);
}

function OutsideLink({ href, children }: { href: string; children?: ReactNode }) {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    open(href);
  };
  return (
    <span
      role="link"
      tabIndex={0}
      title={href}
      className="no-drag cursor-pointer font-bold"
      onClick={() => open(href)}
      onKeyDown={onKeyDown}
    >
      {children}
    </span>
  );
}

const components: Components = {
  p: ({ node: _node, className, ...props }) => <p className={`my-1 break-words text-[15px] ${className ?? ""}`} {...props} />,
  span: ({ node: _node, className, ...props }) => <span className={`whitespace-pre-wrap text-base ${className ?? ""}`} {...props} />,
  div: ({ node: _node, className, children, ...props }) => {
    if (className === "thinking") {
      return <ThinkingBlock open={(props as Record<string, unknown>)["data-thinking"] === "true"}>{children}</ThinkingBlock>;
    }
    return (
      <div className={`whitespace-pre-wrap break-words ${className ?? ""}`} {...props}>
        {children}
      </div>
    );
  },
  h1: ({ node: _node, ...props }) => <h2 className={`${headingClasses} text-lg`} {...props} />,
  h2: ({ node: _node, ...props }) => <h2 className={`${headingClasses} text-base`} {...props} />,
  h3: ({ node: _node, ...props }) => <h3 className={`${headingClasses} text-base`} {...props} />,
  h4: ({ node: _node, ...props }) => <h4 className={`${headingClasses} text-sm`} {...props} />,
  h5: ({ node: _node, ...props }) => <h5 className={`${headingClasses} text-sm`} {...props} />,
  h6: ({ node: _node, ...props }) => <h6 className={`${headingClasses} text-xs`} {...props} />,
  pre: ({ node: _node, className, ...props }) => (
    <pre
      className={`my-2 whitespace-pre-wrap break-words rounded-lg bg-background/80 p-2 text-sm dark:bg-neutral-950/80 ${className ?? ""}`}
      {...props}
    />
  ),
  code: ({ node: _node, className, ...props }) => (
    <code
      className={`whitespace-pre-wrap break-words rounded bg-background/80 px-1 text-sm dark:bg-neutral-950/80 ${className ?? ""}`}
      {...props}
    />
  ),
  a: ({ node: _node, href, children, ...props }) => {
    if (href && opensOutside(href)) return <OutsideLink href={href}>{children}</OutsideLink>;
    // An emptied address (javascript: and the like) leaves only its text.
    if (!href) return <span>{children}</span>;
    return (
      <a href={href} target="_blank" rel="noreferrer" {...props}>
        {children}
      </a>
    );
  },
  img: ({ node: _node, className, alt, ...props }) => (
    <img
      alt={alt ?? ""}
      className={`h-[200px] w-[250px] object-cover object-center transition-transform group-hover/message:scale-[1.02] ${className ?? ""}`}
      {...props}
    />
  ),
  ul: ({ node: _node, className, ...props }) => <ul className={`list-inside list-disc ${className ?? ""}`} {...props} />,
  ol: ({ node: _node, className, ...props }) => <ol className={`list-inside list-decimal ${className ?? ""}`} {...props} />,
  li: ({ node: _node, className, ...props }) => <li className={`m-0 text-sm ${className ?? ""}`} {...props} />,
  strong: ({ node: _node, className, ...props }) => <strong className={`font-bold text-foreground ${className ?? ""}`} {...props} />,
};

const remarkPlugins: Options["remarkPlugins"] = [remarkGfm];
const rehypePlugins: Options["rehypePlugins"] = [rehypeRaw, rehypeScriptsAsText, [rehypeSanitize, markdownSchema]];

function MarkdownBlock({ text, options }: { text: string; options?: Partial<Options> }) {
  const { components: extra, ...settings } = options ?? {};
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} {...settings} components={{ ...components, ...extra }}>
      {text}
    </Markdown>
  );
}

// A block is drawn again only when its own text (or the options) changed.
const MemoizedBlock = memo(MarkdownBlock);

// A model's answer as Markdown with GFM and raw HTML, none of whose code can run.
// A streamed answer changes many times a second: parsing it is deferred, so the page
// keeps taking input while the text grows, and only its last block is parsed again.
export function MarkdownMessage({ children, options }: { children: string; options?: Partial<Options> }) {
  const text = useDeferredValue(children);
  const blocks = useMemo(() => splitMarkdownBlocks(rewriteThinking(text)), [text]);
  return (
    <>
      {blocks.map((block, index) => (
        <MemoizedBlock key={index} text={block} options={options} />
      ))}
    </>
  );
}
