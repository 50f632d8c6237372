import { useEffect, useState } from "preact/hooks";
import { isDesktopShell } from "../foundation/desktopShell";
import { getRemoteState, onRemoteState } from "./remoteClient";
import type { ZorneRemoteState } from "./types";

const INITIAL: ZorneRemoteState = { status: "idle" };

/** The remote's state as the core last told it: read once, then followed through its event. */
export function useRemoteState(): ZorneRemoteState {
  const [state, setState] = useState<ZorneRemoteState>(INITIAL);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let heardEvent = false;
    const off = onRemoteState((next) => {
      heardEvent = true;
      setState(next);
    });
    getRemoteState()
      .then((read) => {
        if (!heardEvent) setState(read); // an event is newer than the read
      })
      .catch((error) => console.error("[ZorneRemote] remote.getState failed", error));
    return off;
  }, []);
  return state;
}
