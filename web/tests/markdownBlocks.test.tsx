import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import rehypeRaw from "rehype-raw";
import remarkGfm from "remark-gfm";
import { describe, expect, it } from "vitest";
import { splitMarkdownBlocks } from "@/conversation/markdownBlocks";
import { rewriteThinking } from "@/conversation/thinking";

const html = (text: string) =>
  renderToStaticMarkup(
    <Markdown remarkPlugins={[remarkGfm]} rehypePlugins={[rehypeRaw]}>
      {text}
    </Markdown>,
  );

// Whitespace between elements is not what the reader sees.
const squeeze = (markup: string) => markup.replace(/>\s+</g, "><").trim();

describe("cutting an answer into blocks", () => {
  it.each([
    ["paragraphs and a heading", "one\n\ntwo\n\n# three\n\nfour", 4],
    ["a loose list stays one list", "- a\n\n- b\n\n1. c\n\n2. d\n\nafter", 2],
    ["a list marked after one space", "para\n\n - a\n\n - b\n\n after", 2],
    ["a list item's indented continuation", "- a\n\n  more of a\n\nafter", 2],
    ["fenced code with blank lines", "```js\nx\n\n\ny\n```\n\nafter\n\n~~~~\n~~~\n\nstill code\n~~~~", 3],
    ["an unclosed fence while streaming", "before\n\n```\ncode\n\nmore", 2],
    ["a reasoning section with blank lines", rewriteThinking("<think>plan\n\nmore plan</think>\n\nanswer\n\nend"), 3],
    ["an open reasoning section", rewriteThinking("<think>plan\n\nstill"), 1],
    ["raw HTML blocks", "<pre>\na\n\nb\n</pre>\n\n<!-- a\n\nb -->\n\n<p>x</p>\n\ntext", 4],
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |\n\nafter", 2],
    ["indented code", "para\n\n    code\n\n    more code\n\nend", 2],
    ["references reach across blocks", "see [the site][s]\n\n[s]: https://example.com", 1],
    ["footnotes reach across blocks", "text[^1]\n\n[^1]: note", 1],
    ["blank lines at the ends", "\n\nfirst\n\n\n\nsecond\n\n", 2],
  ])("%s", (_name, text, expectedBlocks) => {
    const blocks = splitMarkdownBlocks(text);
    expect(blocks).toHaveLength(expectedBlocks);
    expect(squeeze(blocks.map(html).join(""))).toBe(squeeze(html(text)));
  });

  it("keeps the finished blocks of a growing answer as they were", () => {
    const before = splitMarkdownBlocks("one\n\ntwo\n\nthr");
    const after = splitMarkdownBlocks("one\n\ntwo\n\nthree and more");
    expect(after.slice(0, -1)).toEqual(before.slice(0, -1));
  });
});
