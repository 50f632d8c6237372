// The pairing panel's texts and the rules that pick them.

import type { RemoteStatus, ZorneRemoteState } from "./types";

export const REMOTE_STATUS_LABELS: Record<RemoteStatus, string> = {
  idle: "Off",
  starting: "Starting…",
  "awaiting-pair": "Waiting for phone",
  connecting: "Connecting",
  connected: "Connected",
  error: "Error",
};

export const REMOTE_BUTTON_TITLE = "Mobile Remote (pair phone)";
export const QR_FAILED_TEXT = "Couldn't draw the QR code — copy the URL and open it on your phone instead.";
export const ACTIVE_NOTE =
  "Both devices must be on the same Wi-Fi. If your firewall asks, allow Kestrivel Zornes Taveo for private networks. The phone fires prompts to your zorne and watches run progress in real time.";
export const INACTIVE_NOTE =
  "Start the local pairing server, then scan the QR code with your phone. The phone connects over your Wi-Fi network — no internet required, no third-party cloud.";
export const STUN_LABEL = "STUN server";
export const STUN_PLACEHOLDER = "none — same network only";
export const STUN_HINT =
  "Leave it empty when the phone is on this computer's network. A host name here (port 19302) is asked by both devices for their public address.";

/** The note while the remote is off; it says whether anything leaves the network. */
export function inactiveNote(stunHost: string): string {
  if (!stunHost) return INACTIVE_NOTE;
  return `Start the local pairing server, then scan the QR code with your phone. The phone connects over your Wi-Fi network; both devices also ask the public STUN server ${stunHost} for their public address.`;
}
export const START_FAILED_TEXT = "The pairing server failed to start.";
/** How long "Disconnect phone?" stays armed. */
export const DISARM_MS = 3000;

/** Any status but idle and error: the server runs. */
export function isRemoteActive(status: RemoteStatus): boolean {
  return status !== "idle" && status !== "error";
}

/** The badge: the status label, and the error after " — " in the error state. */
export function badgeText(state: ZorneRemoteState): string {
  const label = REMOTE_STATUS_LABELS[state.status] ?? state.status;
  return state.status === "error" && state.error ? `${label} — ${state.error}` : label;
}

/** The footer's left side: the last action's failure, else whether the server runs. */
export function footerText(active: boolean, failure: string | null): string {
  if (failure) return failure;
  return active ? "Server running on your LAN" : "Server is off";
}

/** The footer button's label. */
export function actionLabel(active: boolean, armed: boolean): string {
  if (!active) return "Start pairing";
  return armed ? "Disconnect phone?" : "Turn off";
}

export const ADDRESS_LABEL = "Address in the QR code";

/** One address as the picker lists it. */
export function choiceText(choice: { address: string; interface: string; vpn: boolean }): string {
  const device = choice.interface ? ` — ${choice.interface}` : "";
  return `${choice.address}${device}${choice.vpn ? " (VPN)" : ""}`;
}

/** The warning while the QR code carries a VPN's address. */
export function vpnWarning(interfaceName: string): string {
  return `This address belongs to a VPN (${interfaceName}): a phone on your Wi-Fi may not reach it. Pick your Wi-Fi's address if the phone cannot connect.`;
}

export function lanText(server: { lan_ip: string; port: number }): string {
  return `LAN ${server.lan_ip}:${server.port}`;
}
