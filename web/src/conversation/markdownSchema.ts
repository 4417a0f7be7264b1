import { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";

// Raw HTML in a model's answer becomes real elements, so what they may be is an
// allow-list: the conservative GitHub set (no iframe, object, embed, form, base,
// meta, link, style or script element, no event handler or style attribute), plus
// the reasoning divisions this view makes. Addresses keep the schemes a chat
// answer uses; anything else (javascript:, data:, vbscript:) is dropped.
export const markdownSchema: SanitizeSchema = {
  ...defaultSchema,
  attributes: {
    ...defaultSchema.attributes,
    div: [...(defaultSchema.attributes?.div ?? []), ["className", "thinking"], ["dataThinking", "true", "false"]],
  },
  protocols: {
    ...defaultSchema.protocols,
    href: ["http", "https", "irc", "ircs", "mailto", "xmpp"],
    src: ["http", "https"],
  },
};

// A script or style element in an answer shows its content as plain text: it
// becomes a span before the allow-list runs, which would otherwise drop it.
interface HtmlNode {
  type: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HtmlNode[];
}

function scriptsAsText(node: HtmlNode): void {
  if (node.type === "element" && (node.tagName === "script" || node.tagName === "style")) {
    node.tagName = "span";
    node.properties = {};
  }
  node.children?.forEach(scriptsAsText);
}

export function rehypeScriptsAsText() {
  return scriptsAsText;
}
