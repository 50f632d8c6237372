// Texts of the settings' runtime card: its badge, the modes and classes line,
// the messages of its buttons and of an applied connect link.

import { isLocalRuntimeOrigin, maskKestrivelKey, type KestrivelConnectLink, type LinkSource } from "./connectLink";

export type RuntimeBadge = "online" | "offline" | "checking" | "unknown";

export const ROUTE_ROLES_HINT =
  "Route each role to the Kestrivel mode its work needs: code for workers, deep for planning and merges, auto where inputs are mixed";
export const SCAN_HINT = "Connect from the runtime's Quick Connect QR or link";
export const NOTHING_ROUTABLE = "No Kestrivel mode is routable right now — run Health or Auto Detect first.";
export const NO_CLASS_LOADED = "No class is loaded right now — the first request will admit one.";
export const KEEP_ROUTING = "Keep my routing";
export const NO_MODES_DETECTED = "No modes detected yet — run Health or Auto Detect to ask the runtime.";

/** Over the modes a runtime reported once, while it does not answer now (or was not asked yet). */
export function modesReportedText(discoveredAt: number | null, badge: RuntimeBadge): string | null {
  if (badge === "online" || badge === "checking") return null;
  const when = discoveredAt ? `on ${new Date(discoveredAt).toLocaleString()}` : "earlier";
  return badge === "offline"
    ? `Modes as the runtime last reported them ${when}; it does not answer now.`
    : `Modes as the runtime last reported them ${when}; run Health to see what it offers now.`;
}

/** A class entry counts as ready when its availability or its state says so. */
export function readyClasses(classes: readonly { class: string; availability?: string; state?: string }[]): string[] {
  return classes.filter((entry) => entry.availability === "ready" || entry.state === "ready").map((entry) => entry.class);
}

/** "Runtime reports N modes. " then the ready classes, or the line without classes when discovery failed. */
export function modesLine(modeCount: number, ready: readonly string[] | null): string {
  const modes = `Runtime reports ${modeCount} modes. `;
  if (ready === null) return modes.trimEnd();
  return modes + (ready.length ? `Ready classes: ${ready.join(" · ")}.` : NO_CLASS_LOADED);
}

/** The routed roles other than the merger, as role id → mode name. */
export function routedRoles(assigned: Record<string, string>, nameOf: (id: string) => string): string {
  return Object.entries(assigned)
    .filter(([role]) => role !== "MERGER")
    .map(([role, id]) => `${role} → ${nameOf(id)}`)
    .join(" · ");
}

export const rolesRoutedText = (summary: string) => `Roles routed to Kestrivel modes: ${summary}.`;
export const foundText = (base: string) => `Found runtime at ${base}.`;
/** The health address in use, without its "/healthz". */
export const notFoundText = (healthUrl: string) => `No runtime found. Last checked ${healthUrl.replace(/\/healthz$/, "")}.`;

const SOURCE_WORDS: Record<LinkSource, string> = {
  camera: "Scanned",
  image: "Read from image",
  clipboard: "Filled from the connect link",
  link: "Filled from the connect link",
};

/** The first words after a connect link was applied. */
export function linkAppliedText(link: KestrivelConnectLink, source: LinkSource): string {
  const app = link.app ? ` · app ${link.app}` : "";
  return `${SOURCE_WORDS[source]}: ${link.baseUrl} · key ${maskKestrivelKey(link.apiKey)} · ${link.model}${app}.`;
}

/** What follows when the link's runtime did not answer. */
export function linkSilentText(link: KestrivelConnectLink): string {
  const where = isLocalRuntimeOrigin(link)
    ? " A 127.0.0.1 link only works on the computer that runs the runtime; for another device, use the runtime's Network link (hotspot mode on)."
    : " Check that the runtime's hotspot mode is on and this device is on the same network.";
  return ` ${link.healthUrl} did not answer.${where}`;
}

export const linkModeNotReady = (model: string) => `The link asks for ${model}, which this runtime does not report as ready. Role routing is unchanged.`;
export const linkModeApplied = (name: string, model: string) => `Every role routes to ${name}, as the link asked (${model}).`;
export const linkModeOffered = (model: string) => `The link asks for ${model}. Your role routing is tuned, so it was left as is.`;
export const routeEveryRole = (name: string) => `Route every role to ${name}`;
export const everyRoleRouted = (name: string) => `Every role routes to ${name}.`;
