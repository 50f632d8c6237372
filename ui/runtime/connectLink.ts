// The runtime's connect link as the page reads it (the core reads it again
// before storing anything): base address, key, mode and app name in one URL,
// and the masking of a key for display.

export interface KestrivelConnectLink {
  origin: string;
  baseUrl: string;
  healthUrl: string;
  apiKey: string;
  model: string;
  modelExplicit: boolean;
  app: string | null;
}

export type LinkSource = "camera" | "image" | "clipboard" | "link";

export const NOT_A_LINK =
  "That isn’t a Kestrivel connect link. Use the QR or link from the runtime’s Console › OpenAI-compatible endpoint card.";

function appName(raw: string): string | null {
  const name = raw.trim();
  if (name.length < 1 || name.length > 64) return null;
  const first = name.charCodeAt(0);
  if (first < 33 || first > 126) return null;
  for (let i = 0; i < name.length; i++) {
    const code = name.charCodeAt(i);
    if (code < 32 || code > 126) return null;
  }
  return name;
}

/** The connect link in the text, or null when it breaks any rule. */
export function parseKestrivelConnectLink(input: unknown): KestrivelConnectLink | null {
  if (typeof input !== "string") return null;
  const text = input.trim();
  if (text === "" || /\s/.test(text)) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.pathname !== "/connect" && url.pathname !== "/connect/") return null;
  const params = new Map<string, string>();
  for (const piece of url.hash.replace(/^#/, "").split("&")) {
    if (piece === "") continue;
    const eq = piece.indexOf("=");
    try {
      const name = decodeURIComponent(eq < 0 ? piece : piece.slice(0, eq));
      const value = decodeURIComponent(eq < 0 ? "" : piece.slice(eq + 1));
      if (!params.has(name)) params.set(name, value);
    } catch {
      // a piece that cannot be decoded is skipped
    }
  }
  const key = (params.get("k") ?? "").trim();
  if (key === "") return null;
  const mode = (params.get("m") ?? "").trim();
  const origin = url.origin;
  return {
    origin,
    baseUrl: `${origin}/v1`,
    healthUrl: `${origin}/healthz`,
    apiKey: key,
    model: mode === "" ? "kestrivel/auto" : mode,
    modelExplicit: mode !== "",
    app: params.has("n") ? appName(params.get("n") ?? "") : null,
  };
}

/** Short keys become bullets (at least four); longer ones keep their first and last four characters. */
export function maskKestrivelKey(key: string): string {
  const trimmed = key.trim();
  if (trimmed.length <= 10) return "•".repeat(Math.max(trimmed.length, 4));
  return `${trimmed.slice(0, 4)}…${trimmed.slice(-4)}`;
}

/** The link points at this machine. */
export function isLocalRuntimeOrigin(link: Pick<KestrivelConnectLink, "origin">): boolean {
  let host: string;
  try {
    host = new URL(link.origin).hostname;
  } catch {
    return false;
  }
  // The URL parser writes an IPv4 literal in its dotted form and an IPv6 one compressed in brackets; any other
  // host is a name, and a name that merely begins "127." is some other machine.
  return host === "localhost" || host === "[::1]" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}
