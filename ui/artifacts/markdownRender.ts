// Markdown to safe markup: raw HTML in the source is shown as text, and the
// rendered markup is sanitised again before it reaches the page.

import DOMPurify from "dompurify";
import MarkdownIt from "markdown-it";

const renderer = new MarkdownIt({ html: false, linkify: true, typographer: false });

export function renderMarkdown(source: string): string {
  return DOMPurify.sanitize(renderer.render(source), { USE_PROFILES: { html: true } });
}
