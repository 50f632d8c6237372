// Markdown to safe markup: raw HTML in the source is shown as text, and the
// rendered markup is sanitised again before it reaches the page. Nothing in
// it loads from outside the app: an image shows only when it is a produced
// file or inline data, any other image as its address. A link to a produced
// file is no link the page could follow; it carries the file's address in
// `data-produced-file`, for the view to save it.

import DOMPurify from "dompurify";
import MarkdownIt from "markdown-it";
import { isProducedFileAddress } from "./producedFiles";

const renderer = new MarkdownIt({ html: false, linkify: true, typographer: false });
const validLink = renderer.validateLink.bind(renderer);
renderer.validateLink = (url) => validLink(url) || isProducedFileAddress(url);

/** DOMPurify's own address rule, with the app's scheme added. */
const ALLOWED_URI = /^(?:(?:(?:f|ht)tps?|mailto|tel|callto|sms|cid|xmpp|matrix|zornes):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i;
const SHOWN_IMAGE = /^(?:zornes:\/\/files\/[0-9a-f]{32}$|data:image\/(?:png|jpeg|gif|webp);base64,)/i;

export const REMOTE_IMAGE_PREFIX = "Image not loaded: ";

renderer.renderer.rules.image = (tokens, index, options, env, self) => {
  const token = tokens[index]!;
  const src = String(token.attrGet("src") ?? "");
  const alt = self.renderInlineAsText(token.children ?? [], options, env);
  if (SHOWN_IMAGE.test(src)) return `<img src="${renderer.utils.escapeHtml(src)}" alt="${renderer.utils.escapeHtml(alt)}">`;
  // Inline data is named by its type: its bytes are never shown as text.
  const where = src.startsWith("data:") ? "inline " + (src.slice(5).split(/[;,]/)[0] || "data") : src;
  const label = (alt ? alt + " — " : "") + where;
  return `<span class="md-remote-image" data-remote-image="${renderer.utils.escapeHtml(where)}">${renderer.utils.escapeHtml(REMOTE_IMAGE_PREFIX + label)}</span>`;
};

const renderLinkOpen = renderer.renderer.rules.link_open ?? ((tokens, index, options, _env, self) => self.renderToken(tokens, index, options));
renderer.renderer.rules.link_open = (tokens, index, options, env, self) => {
  const token = tokens[index]!;
  const href = String(token.attrGet("href") ?? "");
  if (isProducedFileAddress(href)) return `<a role="button" tabindex="0" data-produced-file="${renderer.utils.escapeHtml(href)}">`;
  // Another address of the app itself would replace the page.
  if (/^(?:zornes|data|blob):/i.test(href)) return "<a>";
  return renderLinkOpen(tokens, index, options, env, self);
};

export function renderMarkdown(source: string): string {
  return DOMPurify.sanitize(renderer.render(source), { USE_PROFILES: { html: true }, ALLOWED_URI_REGEXP: ALLOWED_URI });
}
