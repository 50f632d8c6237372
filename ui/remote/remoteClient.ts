// Typed calls of the core's phone remote methods and its state event.

import { isDesktopShell } from "../foundation/desktopShell";
import { core, onEvent } from "../foundation/native";
import type { LanChoice, ZorneRemoteState } from "./types";

export const REMOTE_STATE_EVENT = "remote.state";
export const NO_SHELL_TEXT = "The mobile remote needs the desktop shell.";

function isRemoteState(value: unknown): value is ZorneRemoteState {
  return typeof value === "object" && value !== null && typeof (value as ZorneRemoteState).status === "string";
}

function checkedState(value: unknown): ZorneRemoteState {
  if (!isRemoteState(value)) throw new Error("the core answered no remote state");
  return value;
}

export function getRemoteState(): Promise<ZorneRemoteState> {
  return core<unknown>("remote.getState").then(checkedState);
}

/** Starts the pairing server and joins its relay; resolves with the state afterwards. */
export function startRemote(): Promise<ZorneRemoteState> {
  if (!isDesktopShell()) return Promise.reject(new Error(NO_SHELL_TEXT));
  return core<unknown>("remote.start").then(checkedState);
}

/** Ends the pairing and stops the server; resolves with the state afterwards. */
export function stopRemote(): Promise<ZorneRemoteState> {
  return core<unknown>("remote.stop").then(checkedState);
}

/** The remote's settings: the STUN server's host, "" for none. */
export interface RemoteSettings {
  stunHost: string;
}

function checkedSettings(value: unknown): RemoteSettings {
  const host = (value as { stunHost?: unknown } | null)?.stunHost;
  return { stunHost: typeof host === "string" ? host : "" };
}

export function getRemoteSettings(): Promise<RemoteSettings> {
  return core<unknown>("remote.settings.get").then(checkedSettings);
}

/** Stores the STUN host ("" turns STUN off); resolves with the host as stored. */
export function setStunHost(stunHost: string): Promise<RemoteSettings> {
  return core<unknown>("remote.settings.set", { stunHost }).then(checkedSettings);
}

function isLanChoice(value: unknown): value is LanChoice {
  const choice = value as LanChoice | null;
  return typeof choice === "object" && choice !== null && typeof choice.address === "string" && typeof choice.interface === "string";
}

/** The machine's IPv4 addresses the QR code may carry. */
export function getRemoteAddresses(): Promise<LanChoice[]> {
  return core<unknown>("remote.addresses").then((value) => {
    const list = (value as { addresses?: unknown } | null)?.addresses;
    return Array.isArray(list) ? list.filter(isLanChoice) : [];
  });
}

/** Puts one of them into the QR code; the new address arrives with the state event. */
export function chooseRemoteAddress(address: string): Promise<ZorneRemoteState> {
  return core<unknown>("remote.useAddress", { address }).then(checkedState);
}

/** Follows the state event; an event without a state is logged and skipped. */
export function onRemoteState(listener: (state: ZorneRemoteState) => void): () => void {
  return onEvent<unknown>(REMOTE_STATE_EVENT, (value) => {
    if (isRemoteState(value)) listener(value);
    else console.error("[ZorneRemote] remote.state without a state", value);
  });
}
