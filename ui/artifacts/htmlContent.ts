// Whether an artifact's content is HTML, the complete document its preview
// shows, and the script-free copy a thumbnail shows. The core has twins of the
// first two (src/core/artifacts/html_content); one case table drives both.

const BLOCK_TAGS = "div|section|main|header|footer|article|nav|aside|table|ul|ol|form";
const DOCTYPE = /<!doctype\s*html/i;
const HTML_OPEN = /<html[\s>]/i;
const BODY_OPEN = /<body[\s>]/i;
const BLOCK_OPEN = new RegExp(`^<(?:${BLOCK_TAGS})[\\s>]`, "i");
const BLOCK_CLOSE = new RegExp(`</(?:${BLOCK_TAGS})\\s*>`, "i");

export function isHtmlContent(content: string): boolean {
  const text = content.trim();
  if (DOCTYPE.test(text) || HTML_OPEN.test(text) || BODY_OPEN.test(text) || /```html/i.test(text)) return true;
  return BLOCK_OPEN.test(text) && BLOCK_CLOSE.test(text);
}

/** Whether the artifact is shown as HTML: by its type, else by its content. */
export function isHtmlArtifact(artifact: { type: string; content: string }): boolean {
  return artifact.type === "html" || isHtmlContent(artifact.content);
}

/** The HTML of the content: the first fenced block marked html, else the first unmarked one holding a tag, else all; trimmed. */
export function extractHtml(content: string): string {
  const marked = /```html[^\n]*\n([\s\S]*?)```/i.exec(content);
  if (marked) return marked[1]!.trim();
  const unmarked = /```[ \t]*\n([\s\S]*?)```/.exec(content);
  if (unmarked && /<[a-z!/]/i.test(unmarked[1]!)) return unmarked[1]!.trim();
  return content.trim();
}

/** Whether the HTML is already a whole document. */
export function isWholeDocument(html: string): boolean {
  return DOCTYPE.test(html) || HTML_OPEN.test(html);
}

const PREVIEW_BODY_STYLE =
  "margin:0;padding:16px;font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;color:#141311;background:#ffffff;";

export function toPreviewDocument(content: string): string {
  const html = extractHtml(content);
  if (isWholeDocument(html)) return html;
  return (
    '<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">\n<title>Artifact preview</title>\n</head>\n' +
    `<body style="${PREVIEW_BODY_STYLE}">\n${html}\n</body>\n</html>`
  );
}

const EVENT_ATTRIBUTE = /\son[a-z]+\s*=/i;

function textualScriptPass(html: string): string {
  return html
    .replace(/<script\b[\s\S]*?<\/script\s*>/gi, "")
    .replace(/<\/?script\b[^>]*>/gi, "")
    .replace(/\son[a-z]+\s*=\s*"[^"]*"/gi, "")
    .replace(/\son[a-z]+\s*=\s*'[^']*'/gi, "")
    .replace(/\son[a-z]+\s*=\s*[^\s>"']+/gi, "");
}

/** The preview document without scripts or event attributes, for the miniature. */
export function scriptFreeDocument(content: string): string {
  let html = toPreviewDocument(content);
  if (/<script\b/i.test(html) || EVENT_ATTRIBUTE.test(html)) {
    try {
      const parsed = new DOMParser().parseFromString(html, "text/html");
      parsed.querySelectorAll("script").forEach((script) => script.remove());
      parsed.querySelectorAll("*").forEach((element) => {
        for (const attribute of [...element.attributes])
          if (/^on[a-z]+$/i.test(attribute.name)) element.removeAttribute(attribute.name);
      });
      html = "<!doctype html>\n" + parsed.documentElement.outerHTML;
    } catch {
      // The textual pass below still runs.
    }
  }
  return textualScriptPass(html);
}
