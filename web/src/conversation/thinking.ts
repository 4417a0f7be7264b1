const opening = "<think>";
const closing = "</think>";

function count(text: string, tag: string): number {
  let found = 0;
  for (let at = text.indexOf(tag); at !== -1; at = text.indexOf(tag, at + tag.length)) found += 1;
  return found;
}

// Turns a model's reasoning sections into divisions of class "thinking". While more
// sections are opened than closed the answer is still being written: the missing
// closing tags are added and every section is marked open. A closing tag whose
// opening never came becomes a stray end tag, which the HTML parser drops.
export function rewriteThinking(text: string): string {
  const missing = count(text, opening) - count(text, closing);
  const open = missing > 0;
  const closed = open ? text + closing.repeat(missing) : text;
  return closed.replace(/<think>\s*/g, `<div class="thinking" data-thinking="${open}">`).replaceAll(closing, "</div>");
}
