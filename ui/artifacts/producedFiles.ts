// The files a run produced, as its result's Markdown links them: by the
// address the core stored them under ("zornes://files/<id>"), or, in results
// written before files were stored, as a data URL carrying the bytes. Each
// file is listed once, named by its link's text, with what can be known of
// its type and size from the link itself.

export interface ProducedFile {
  name: string;
  address: string;
  /** The media type the link names (a data URL's header, or the agent path's "— type" note). */
  mimeType?: string;
  /** Bytes, known from a data URL's payload. */
  size?: number;
  /** Whether the result also shows it as an image. */
  shownAsImage: boolean;
}

const STORED_ADDRESS = /^zornes:\/\/files\/[0-9a-f]{32}$/;
const DATA_ADDRESS = /^data:([a-z0-9.+-]+\/[a-z0-9.+-]+)?((?:;[a-z0-9=.+-]+)*);base64,([a-z0-9+/=\s]*)$/i;

/** Whether a link target is a produced file: a stored file's address or a Base64 data URL. */
export function isProducedFileAddress(address: string): boolean {
  return STORED_ADDRESS.test(address) || DATA_ADDRESS.test(address);
}

/** The media type and byte count of a Base64 data URL; nothing for any other address. */
export function dataUrlFacts(address: string): { mimeType: string; size: number } | null {
  const match = DATA_ADDRESS.exec(address);
  if (!match) return null;
  const payload = match[3]!.replace(/\s+/g, "");
  const padding = payload.endsWith("==") ? 2 : payload.endsWith("=") ? 1 : 0;
  return { mimeType: match[1] ?? "application/octet-stream", size: Math.max(0, Math.floor((payload.length * 3) / 4) - padding) };
}

/** The Base64 payload of a data URL. */
export function dataUrlPayload(address: string): string {
  return (DATA_ADDRESS.exec(address)?.[3] ?? "").replace(/\s+/g, "");
}

const LINK = /(!?)\[((?:\\.|[^\]\\])*)\]\(([^)\s]+)\)(?:[ \t]+—[ \t]+([a-z0-9.+-]+\/[a-z0-9.+-]+))?/gi;

function unescaped(text: string): string {
  return text.replace(/\\(.)/g, "$1").trim();
}

/** The produced files the Markdown links, in order, each address once. */
export function findProducedFiles(markdown: string): ProducedFile[] {
  const files = new Map<string, ProducedFile>();
  for (const match of markdown.matchAll(LINK)) {
    const [, bang, text, address, noted] = match;
    if (!isProducedFileAddress(address!)) continue;
    const image = bang === "!";
    const label = unescaped(text!);
    const known = files.get(address!);
    if (known) {
      known.shownAsImage ||= image;
      continue;
    }
    const facts = dataUrlFacts(address!);
    const name = (image ? label : label.replace(/^Download\s+/, "")) || "file";
    const mimeType = facts?.mimeType ?? noted;
    files.set(address!, { name, address: address!, shownAsImage: image, ...(mimeType ? { mimeType } : {}), ...(facts ? { size: facts.size } : {}) });
  }
  return [...files.values()];
}

/** "812 B", "14.2 KB", "3.1 MB". */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
