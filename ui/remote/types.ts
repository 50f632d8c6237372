// Mirror types of the core's phone remote state ("remote.getState", "remote.state").

export type RemoteStatus = "idle" | "starting" | "awaiting-pair" | "connecting" | "connected" | "error";

/** The remote server's status as the native server answers it. */
export interface RemoteServerStatus {
  url: string;
  controller_url: string;
  ws_url: string;
  lan_ip: string;
  port: number;
}

export interface ZorneRemoteState {
  status: RemoteStatus;
  server?: RemoteServerStatus;
  error?: string;
}

/** One IPv4 address of the machine that the QR code may carry ("remote.addresses"). */
export interface LanChoice {
  address: string;
  interface: string;
  defaultRoute: boolean;
  vpn: boolean;
}
