// Entry of the phone controller page: the browser's own WebSocket, WebRTC and
// storage.

import { RemoteController } from "./controller";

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
}).start();
