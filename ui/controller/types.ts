// Mirror types of the phone remote's messages: the signalling messages on the
// relay and the JSON messages of the data channel "zorne-remote".

/** The last run state the desktop published. */
export interface RunState {
  runId: string;
  status: string;
  done: number;
  total: number;
}

/** A data-channel message from the desktop that the page acts on. */
export type DesktopMessage =
  | { type: "run-state"; run: RunState }
  | { type: "ack"; text: string | undefined }
  | { type: "error"; text: string | undefined }
  | { type: "enhanced"; enhanced: string }
  /** One piece of a message too large for one frame; its fields are checked by the joiner. */
  | { type: "chunk"; id: unknown; index: unknown; count: unknown; data: unknown }
  /** The desktop's heartbeat; the phone answers {"type":"pong","at"}. */
  | { type: "ping"; at: number | undefined };

/** A signalling message from the relay that the page acts on. */
export type SignalMessage =
  | { type: "host-hello" }
  /** `stunHost`: the STUN server the desktop asks, which the phone asks too; none when absent. */
  | { type: "offer"; sdp: RTCSessionDescriptionInit; stunHost?: string }
  | { type: "ice"; candidate: RTCIceCandidateInit };

/** One sent request in the phone's history. */
export interface HistoryEntry {
  prompt: string;
  at: number;
}

/** The status pill's colour class. */
export type PillState = "connecting" | "connected" | "error";
