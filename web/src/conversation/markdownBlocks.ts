// A streamed answer grows at its end, so only its last block changes. Cutting the text
// into blocks that Markdown parses the same alone as together lets the view keep the
// finished ones drawn and parse just the growing one. A cut is made only at a blank line
// that surely ends a block: outside fenced code and raw HTML, and not before an indented
// line or a list item (which may continue a list). References and footnotes reach across
// blocks, so an answer with any of them stays whole.

const fence = /^ {0,3}(`{3,}|~{3,})/;
const closingFence = /^ {0,3}(`{3,}|~{3,})\s*$/;
const listItem = /^([-+*]|\d{1,9}[.)])(\s|$)/;
const definition = /^ {0,3}\[[^\]]+\]:/m;
// HTML blocks that a blank line does not end, with the text that ends each.
const htmlUntil: [RegExp, RegExp][] = [
  [/^ {0,3}<(script|pre|style|textarea)(\s|>|$)/i, /<\/(script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

function count(line: string, pattern: RegExp): number {
  return line.match(pattern)?.length ?? 0;
}

export function splitMarkdownBlocks(text: string): string[] {
  if (definition.test(text)) return [text];
  const lines = text.split("\n");
  const blocks: string[] = [];
  let start = 0;
  let openFence: string | null = null;
  let htmlEnd: RegExp | null = null;
  // Divisions (the reasoning sections among them) may hold blank lines.
  let divDepth = 0;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    if (openFence !== null) {
      const closing = closingFence.exec(line);
      if (closing && closing[1]![0] === openFence[0] && closing[1]!.length >= openFence.length) openFence = null;
      continue;
    }
    if (htmlEnd !== null) {
      if (htmlEnd.test(line)) htmlEnd = null;
      continue;
    }
    const opening = fence.exec(line);
    if (opening) {
      openFence = opening[1]!;
      continue;
    }
    const html = htmlUntil.find(([begins]) => begins.test(line));
    if (html && !html[1].test(line.replace(html[0], ""))) {
      htmlEnd = html[1];
      continue;
    }
    divDepth = Math.max(0, divDepth + count(line, /<div[\s>]/gi) - count(line, /<\/div>/gi));
    if (line.trim() !== "" || divDepth > 0 || i === 0) continue;
    const next = lines[i + 1];
    // Two or more spaces may continue a list item; a list item may continue a list.
    if (next === undefined || next.trim() === "" || /^( {2}|\t| \t)/.test(next) || listItem.test(next.trimStart())) continue;
    const block = lines.slice(start, i).join("\n");
    if (block.trim() !== "") blocks.push(block);
    start = i + 1;
  }
  const last = lines.slice(start).join("\n");
  if (last.trim() !== "" || blocks.length === 0) blocks.push(last);
  return blocks;
}
