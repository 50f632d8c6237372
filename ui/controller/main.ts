// Entry of the phone controller page: the browser's own WebSocket, WebRTC and
// storage, and the STUN host the build was given.

import { RemoteController } from "./controller";

declare const ZORNES_STUN_HOST: string;

function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

new RemoteController({
  window,
  WebSocket,
  RTCPeerConnection: typeof RTCPeerConnection === "function" ? RTCPeerConnection : undefined,
  storage: localStorageOrNull(),
  now: () => Date.now(),
  stunHost: ZORNES_STUN_HOST,
}).start();
