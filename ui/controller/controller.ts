// The phone controller page: pairs with the desktop over the relay and the
// data channel the desktop offers, sends and enhances prompts, and follows the
// runs it started. Every text that comes from the desktop or the user is put
// into the page with textContent, never as markup.

import { addToHistory, groupHistory, loadHistory } from "./history";
import { cutPrompt, countWords, GENERAL_INTENT, inferZorneMode, scoutIntent, wordCountText } from "./composerText";
import { ChunkJoiner } from "./chunks";
import { EnhanceRequests } from "./enhance";
import { CHANNEL_LABEL, encodeMessage, parseDesktopMessage, parseSignal } from "./protocol";
import { runCardView, scoutOrbitFor } from "./runCard";
import { ScoutKernel } from "./scout";
import type { HistoryEntry, PillState, RunState, SignalMessage } from "./types";

export const RECONNECT_MS = 1_500;
export const TOAST_MS = 2_400;
export const STUN_PORT = 19302;

/** What the page takes from its browser; tests hand in their own. */
export interface ControllerEnvironment {
  window: Window;
  WebSocket: new (url: string) => WebSocket;
  RTCPeerConnection: (new (config: RTCConfiguration) => RTCPeerConnection) | undefined;
  storage: Storage | null;
  now: () => number;
}

type SendResult = { ok: true } | { ok: false; closed: boolean; text: string };

interface Recognition {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((event: { results: ArrayLike<ArrayLike<{ transcript: string }>> }) => void) | null;
  onerror: ((event: { error?: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}
type RecognitionConstructor = new () => Recognition;

function byId<T extends HTMLElement>(doc: Document, id: string): T {
  const element = doc.getElementById(id);
  if (!element) throw new Error(`the controller page has no #${id}`);
  return element as T;
}

function element<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, className?: string, text?: string) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export class RemoteController {
  ws: WebSocket | null = null;
  pc: RTCPeerConnection | null = null;
  dc: RTCDataChannel | null = null;
  connected = false;
  currentRun: RunState | null = null;

  private readonly doc: Document;
  private readonly win: Window;
  private readonly token: string;
  private readonly enhance: EnhanceRequests;
  private readonly el;
  private scout: ScoutKernel | null = null;
  private intentLabel = GENERAL_INTENT.label;
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private sheetOpen = 0; // which opening of the sheet is current; 0 when closed
  private recognition: Recognition | null = null;
  /** The microphone drawn in the voice button, put back when listening ends. */
  private readonly micGlyph: Node;
  private joiner = new ChunkJoiner();
  private nextChunkId = 1;

  constructor(private readonly env: ControllerEnvironment) {
    this.win = env.window;
    this.doc = env.window.document;
    this.token = new URLSearchParams(this.win.location.search).get("token") ?? "";
    this.enhance = new EnhanceRequests((prompt) => {
      const sent = this.send({ type: "enhance-prompt", prompt });
      return sent.ok ? true : sent.closed ? "Channel not open." : sent.text;
    });
    const doc = this.doc;
    this.el = {
      status: byId(doc, "status"),
      prompt: byId<HTMLTextAreaElement>(doc, "prompt"),
      composer: byId(doc, "composer"),
      scoutCanvas: byId<HTMLCanvasElement>(doc, "scoutCanvas"),
      scoutHud: byId(doc, "scoutHud"),
      readyDot: byId(doc, "readyDot"),
      readyText: byId(doc, "readyText"),
      wordCount: byId(doc, "wordCount"),
      modeText: byId(doc, "modeText"),
      enhanceButton: byId<HTMLButtonElement>(doc, "enhanceButton"),
      voiceButton: byId<HTMLButtonElement>(doc, "voiceButton"),
      voiceGlyph: byId(doc, "voiceGlyph"),
      voiceLabel: byId(doc, "voiceLabel"),
      historyButton: byId<HTMLButtonElement>(doc, "historyButton"),
      navigatorButton: byId<HTMLButtonElement>(doc, "navigatorButton"),
      sendButton: byId<HTMLButtonElement>(doc, "sendButton"),
      runCard: byId(doc, "runCard"),
      runIdSmall: byId(doc, "runIdSmall"),
      runHeadline: byId(doc, "runHeadline"),
      runBar: byId(doc, "runBar"),
      runPhases: byId(doc, "runPhases"),
      viewOutput: byId<HTMLButtonElement>(doc, "viewOutput"),
      sheetBackdrop: byId(doc, "sheetBackdrop"),
      sheet: byId(doc, "sheet"),
      toast: byId(doc, "toast"),
    };
    this.micGlyph = this.el.voiceGlyph.cloneNode(true);
  }

  // ---- start-up --------------------------------------------------------------

  start(): void {
    this.wireComposer();
    this.startScout();
    this.refreshComposerMeta();
    this.startWs();
  }

  private wireComposer(): void {
    const el = this.el;
    el.prompt.addEventListener("input", () => {
      this.scout?.pulse();
      this.refreshComposerMeta();
    });
    el.sendButton.addEventListener("click", () => this.sendMission());
    el.enhanceButton.addEventListener("click", () => this.openEnhance());
    el.voiceButton.addEventListener("click", () => this.toggleVoice());
    el.historyButton.addEventListener("click", () => this.openHistory());
    el.navigatorButton.addEventListener("click", () => this.openNavigator());
    el.viewOutput.addEventListener("click", () => this.toast("Open the desktop to inspect outputs", "ok"));
    el.sheetBackdrop.addEventListener("click", () => this.closeSheet());
    for (const chip of Array.from(this.doc.querySelectorAll<HTMLButtonElement>(".chip"))) {
      chip.addEventListener("click", () => {
        this.setPrompt(chip.dataset.template ?? "");
        el.prompt.focus();
      });
    }
    this.doc.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        this.closeSheet();
      } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        this.openNavigator();
      }
    });
  }

  private startScout(): void {
    try {
      this.scout = new ScoutKernel(this.el.scoutCanvas, this.win, GENERAL_INTENT.colour);
    } catch (error) {
      console.error("[Scout] init failed", error);
      this.scout = null;
    }
  }

  // ---- pairing ---------------------------------------------------------------

  /** The relay socket: the page's own host and port, with the page's own token. */
  relayUrl(): string {
    const { protocol, host } = this.win.location;
    return `${protocol === "https:" ? "wss://" : "ws://"}${host}/ws?${new URLSearchParams({ token: this.token })}`;
  }

  startWs(): void {
    clearTimeout(this.reconnectTimer);
    const ws = new this.env.WebSocket(this.relayUrl());
    this.ws = ws;
    ws.onopen = () => {
      this.relaySend({ type: "hello", role: "phone" });
      this.setStatus("Pairing", "connecting");
    };
    ws.onmessage = (event: MessageEvent) => {
      const signal = parseSignal(event.data);
      if (signal) void this.handleSignal(signal);
    };
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.setStatus("Disconnected", "error");
      this.reconnectTimer = setTimeout(() => this.startWs(), RECONNECT_MS);
    };
    ws.onerror = () => {
      if (this.ws === ws) this.setStatus("Error", "error");
    };
  }

  private relaySend(message: object): void {
    if (this.ws && this.ws.readyState === 1) this.ws.send(JSON.stringify(message));
  }

  async handleSignal(signal: SignalMessage): Promise<void> {
    if (signal.type === "host-hello") {
      // A desktop that joined the relay after this phone greeted never heard it: greet again.
      if (this.dc?.readyState !== "open") this.relaySend({ type: "hello", role: "phone" });
      return;
    }
    if (signal.type === "ice") {
      if (!this.pc) return; // candidates before any offer are dropped
      try {
        await this.pc.addIceCandidate(signal.candidate);
      } catch {
        // a candidate the browser cannot use changes nothing
      }
      return;
    }
    try {
      // A desktop that offers again after a reconnect brings new keys: answer on a new connection.
      if (this.pc?.remoteDescription) this.dropPeer();
      const pc = this.pc ?? this.buildPeer(signal.stunHost);
      await pc.setRemoteDescription(signal.sdp);
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      if (this.pc === pc) this.relaySend({ type: "answer", sdp: pc.localDescription?.toJSON?.() ?? pc.localDescription });
    } catch (error) {
      console.warn("[remote] answering the desktop's offer failed", error);
    }
  }

  /** A peer connection asking the STUN server the desktop named in its offer, or none. */
  private buildPeer(stunHost: string | undefined): RTCPeerConnection {
    const Peer = this.env.RTCPeerConnection;
    if (!Peer) throw new Error("this browser has no WebRTC");
    const iceServers = stunHost ? [{ urls: `stun:${stunHost}:${STUN_PORT}` }] : [];
    const pc = new Peer({ iceServers });
    this.pc = pc;
    pc.onicecandidate = (event) => {
      if (event.candidate) this.relaySend({ type: "ice", candidate: event.candidate.toJSON() });
    };
    pc.ondatachannel = (event) => {
      if (event.channel.label === CHANNEL_LABEL) this.wireChannel(event.channel);
    };
    pc.onconnectionstatechange = () => {
      if (pc.connectionState === "connected") this.setStatus("Connected", "connected");
      else if (pc.connectionState === "failed" || pc.connectionState === "disconnected") this.setStatus("Lost", "error");
    };
    return pc;
  }

  private dropPeer(): void {
    const { pc, dc } = this;
    this.pc = null;
    this.dc = null;
    if (dc) {
      dc.onopen = dc.onclose = dc.onmessage = null;
      dc.close();
    }
    if (pc) {
      pc.onicecandidate = pc.ondatachannel = pc.onconnectionstatechange = null;
      pc.close();
    }
  }

  private wireChannel(dc: RTCDataChannel): void {
    this.dc = dc;
    this.joiner = new ChunkJoiner();
    const opened = () => {
      this.setStatus("Connected", "connected");
      this.toast("Paired with desktop", "ok");
    };
    dc.onopen = opened;
    dc.onclose = () => {
      if (this.dc === dc) this.setStatus("Channel closed", "error");
    };
    dc.onmessage = (event: MessageEvent) => this.handleChannelMessage(event.data);
    if (dc.readyState === "open") opened();
  }

  handleChannelMessage(data: unknown): void {
    const message = parseDesktopMessage(data);
    if (!message) return;
    switch (message.type) {
      case "chunk": {
        const whole = this.joiner.read(message);
        if (whole !== null) this.handleChannelMessage(whole);
        break;
      }
      case "ping":
        this.send(message.at === undefined ? { type: "pong" } : { type: "pong", at: message.at });
        break;
      case "run-state": {
        this.currentRun = message.run;
        this.renderRunCard();
        const orbit = scoutOrbitFor(message.run.status);
        if (orbit !== null) this.scout?.setOrbit(orbit);
        break;
      }
      case "ack":
        this.toast(message.text ?? "Sent", "ok");
        break;
      case "error":
        this.toast(message.text ?? "Error", "err");
        this.enhance.fail(message.text ?? "Enhance failed");
        break;
      case "enhanced":
        this.enhance.succeed(message.enhanced);
        break;
    }
  }

  /** The pill, the composer line's dot and text, and the send button follow every status change. */
  setStatus(text: string, state: PillState): void {
    const el = this.el;
    el.status.textContent = text;
    el.status.className = `pill ${state}`;
    this.connected = state === "connected";
    el.readyText.textContent = state === "connected" ? "Ready" : state === "error" ? "Disconnected" : "Pairing";
    el.readyDot.className = `dot ${state}`;
    this.refreshSendButton();
  }

  /** Puts one message on the channel; says why when it could not. */
  send(message: object): SendResult {
    const dc = this.dc;
    if (!dc || dc.readyState !== "open") return { ok: false, closed: true, text: "Channel not open." };
    const encoded = encodeMessage(message, `p${this.nextChunkId++}`);
    if (!encoded.ok) return { ok: false, closed: false, text: encoded.error };
    try {
      for (const frame of encoded.frames) dc.send(frame);
      return { ok: true };
    } catch {
      return { ok: false, closed: true, text: "Channel not open." };
    }
  }

  // ---- composer ----------------------------------------------------------------

  private setPrompt(text: string): void {
    this.el.prompt.value = text;
    this.refreshComposerMeta();
  }

  refreshComposerMeta(): void {
    const prompt = this.el.prompt.value;
    this.el.wordCount.textContent = wordCountText(countWords(prompt));
    this.el.modeText.textContent = inferZorneMode(prompt);
    const intent = scoutIntent(prompt);
    this.el.scoutHud.textContent = intent.label;
    this.el.scoutHud.style.color = intent.colour;
    this.scout?.setColour(intent.colour);
    if (intent.label !== this.intentLabel) {
      this.intentLabel = intent.label;
      this.scout?.pulse();
      this.scout?.pulse();
    }
    this.refreshSendButton();
  }

  private refreshSendButton(): void {
    this.el.sendButton.disabled = !(this.connected && countWords(this.el.prompt.value) > 0);
  }

  sendMission(): void {
    const prompt = this.el.prompt.value.trim();
    if (!prompt || !this.connected) return;
    const sent = this.send({ type: "submit-prompt", prompt });
    if (!sent.ok) {
      this.toast(sent.closed ? "Channel closed" : sent.text, "err");
      return;
    }
    addToHistory(this.env.storage, { prompt, at: this.env.now() });
    this.toast("Mission sent", "ok");
    this.scout?.setOrbit(true);
    this.setPrompt("");
  }

  // ---- run card ----------------------------------------------------------------

  renderRunCard(): void {
    if (!this.currentRun) return;
    const view = runCardView(this.currentRun);
    const el = this.el;
    el.runCard.hidden = false;
    el.runCard.classList.toggle("ended", view.ended);
    el.runHeadline.textContent = view.headline;
    el.runIdSmall.textContent = view.shortId;
    el.runBar.style.width = `${view.barPercent}%`;
    el.runPhases.replaceChildren(
      ...view.phases.map((phase) => {
        const row = element(this.doc, "li", `phase ${phase.state}`);
        const bar = element(this.doc, "span", "phase-bar");
        const fill = element(this.doc, "span", "phase-fill");
        fill.style.width = `${Math.round(phase.progress * 100)}%`;
        bar.append(fill);
        row.append(element(this.doc, "span", "phase-name", phase.name), bar, element(this.doc, "span", "phase-state", phase.state));
        return row;
      }),
    );
    el.viewOutput.hidden = !view.showOutput;
  }

  // ---- toast and sheet ---------------------------------------------------------

  toast(text: string, style: "ok" | "err"): void {
    const toast = this.el.toast;
    toast.textContent = text;
    toast.className = `toast ${style}`;
    toast.hidden = false;
    clearTimeout(this.toastTimer);
    this.toastTimer = setTimeout(() => {
      toast.hidden = true;
    }, TOAST_MS);
  }

  /** Opens the sheet with a title and a line; answers the opening's number and its body. */
  private openSheet(title: string, line: string): { opening: number; body: HTMLElement } {
    const sheet = this.el.sheet;
    sheet.replaceChildren(element(this.doc, "h2", "sheet-title", title), element(this.doc, "p", "sheet-line", line));
    const body = element(this.doc, "div", "sheet-body");
    sheet.append(body);
    sheet.hidden = false;
    this.el.sheetBackdrop.hidden = false;
    this.sheetOpen += 1;
    return { opening: this.sheetOpen, body };
  }

  private isOpen(opening: number): boolean {
    return !this.el.sheet.hidden && this.sheetOpen === opening;
  }

  closeSheet(): void {
    this.el.sheet.hidden = true;
    this.el.sheetBackdrop.hidden = true;
    this.el.sheet.replaceChildren();
  }

  private button(text: string, className: string, action: () => void): HTMLButtonElement {
    const node = element(this.doc, "button", className, text);
    node.type = "button";
    node.addEventListener("click", action);
    return node;
  }

  // ---- enhance -----------------------------------------------------------------

  openEnhance(): void {
    const prompt = this.el.prompt.value;
    if (!prompt.trim()) {
      this.toast("Type a prompt first", "err");
      return;
    }
    if (!this.connected) {
      this.toast("Pair the desktop first", "err");
      return;
    }
    const { opening, body } = this.openSheet("Enhance prompt", "The desktop will rewrite your prompt for clarity. You decide whether to keep it.");
    const row = (label: string, text: string) => {
      const block = element(this.doc, "div", "enhance-row");
      const value = element(this.doc, "div", "enhance-text", text);
      block.append(element(this.doc, "div", "enhance-label", label), value);
      body.append(block);
      return value;
    };
    row("Original", prompt);
    const enhanced = row("Enhanced", "Rewriting…");
    const actions = element(this.doc, "div", "sheet-actions");
    let answer = "";
    const append = this.button("Append details", "ghost", () => {
      this.setPrompt(`${prompt}\n\n${answer.trim()}`);
      this.closeSheet();
      this.toast("Details appended", "ok");
    });
    const replace = this.button("Replace prompt", "primary", () => {
      this.setPrompt(answer);
      this.closeSheet();
      this.toast("Prompt replaced", "ok");
    });
    append.disabled = replace.disabled = true;
    actions.append(this.button("Cancel", "ghost", () => this.closeSheet()), append, replace);
    body.append(actions);
    this.enhance.request(prompt).then(
      (text) => {
        if (!this.isOpen(opening)) return;
        answer = text;
        enhanced.textContent = text;
        append.disabled = replace.disabled = false;
      },
      (error: unknown) => {
        if (!this.isOpen(opening)) return;
        enhanced.textContent = (error instanceof Error && error.message) || "Enhance failed.";
      },
    );
  }

  // ---- history -----------------------------------------------------------------

  openHistory(): void {
    const { body } = this.openSheet("Recent missions", "Tap to reuse — or copy the text.");
    const entries = loadHistory(this.env.storage);
    if (!entries.length) {
      body.append(element(this.doc, "p", "sheet-empty", "No recent missions yet. Send your first one and it lands here."));
      return;
    }
    for (const group of groupHistory(entries, new Date(this.env.now()))) {
      body.append(element(this.doc, "h3", "history-group", group.title));
      for (const entry of group.entries) body.append(this.historyRow(entry));
    }
  }

  private historyRow(entry: HistoryEntry): HTMLElement {
    const row = element(this.doc, "div", "history-row");
    row.append(
      element(this.doc, "p", "history-prompt", cutPrompt(entry.prompt)),
      this.button("Reuse", "ghost", () => {
        this.setPrompt(entry.prompt);
        this.closeSheet();
        this.el.prompt.focus();
      }),
      this.button("Copy", "ghost", () => {
        const clipboard = this.win.navigator.clipboard;
        void Promise.resolve()
          .then(() => clipboard.writeText(entry.prompt))
          .then(
            () => this.toast("Copied", "ok"),
            () => this.toast("Copy failed", "err"),
          );
      }),
    );
    return row;
  }

  // ---- navigator ---------------------------------------------------------------

  openNavigator(): void {
    const { body } = this.openSheet("Navigator", "Search commands, runs, files, or history");
    const search = element(this.doc, "input", "nav-search");
    search.type = "search";
    search.placeholder = "Type to search…";
    const list = element(this.doc, "div", "nav-list");
    body.append(search, element(this.doc, "h3", "nav-heading", "Recent destinations"), list);

    const entries: { label: string; detail: string; action: (() => void) | null }[] = [];
    const run = this.currentRun;
    if (run) entries.push({ label: "Active zorne run", detail: `${runCardView(run).shortId} · ${run.status}`, action: () => this.el.runCard.scrollIntoView?.() });
    entries.push({ label: "Mission history", detail: `${loadHistory(this.env.storage).length} saved`, action: () => this.openHistory() });
    entries.push(
      this.recognitionConstructor()
        ? { label: "Voice dictation", detail: "Tap to start", action: () => this.toggleVoice() }
        : { label: "Voice (unsupported)", detail: "—", action: null },
    );
    entries.push({ label: "Enhance prompt", detail: "Improve clarity", action: () => this.openEnhance() });

    const render = () => {
      const query = search.value.toLowerCase();
      const shown = entries.filter((entry) => entry.label.toLowerCase().includes(query) || entry.detail.toLowerCase().includes(query));
      list.replaceChildren();
      if (!shown.length) list.append(element(this.doc, "p", "sheet-empty", "No matches."));
      for (const entry of shown) {
        const row = element(this.doc, "button", "nav-entry");
        row.type = "button";
        row.append(element(this.doc, "span", "nav-label", entry.label), element(this.doc, "span", "nav-detail", entry.detail));
        const action = entry.action;
        if (action) {
          row.addEventListener("click", () => {
            this.closeSheet();
            action();
          });
        } else {
          row.disabled = true;
        }
        list.append(row);
      }
    };
    search.addEventListener("input", render);
    render();
    search.focus();
  }

  // ---- voice -------------------------------------------------------------------

  private recognitionConstructor(): RecognitionConstructor | undefined {
    const win = this.win as Window & { SpeechRecognition?: RecognitionConstructor; webkitSpeechRecognition?: RecognitionConstructor };
    return win.SpeechRecognition ?? win.webkitSpeechRecognition;
  }

  toggleVoice(): void {
    const Recognition = this.recognitionConstructor();
    if (!Recognition) {
      this.toast("Voice not supported in this browser", "err");
      return;
    }
    if (this.recognition) {
      this.recognition.stop();
      return;
    }
    const recognition = new Recognition();
    recognition.lang = this.win.navigator.language || "en-US";
    recognition.continuous = false;
    recognition.interimResults = true;
    const before = this.el.prompt.value;
    recognition.onresult = (event) => {
      const heard = Array.from(event.results, (result) => result[0]?.transcript ?? "").join("").trim();
      const joined = before && heard ? `${before} ${heard}` : before || heard;
      this.setPrompt(joined.replace(/\s+\.$/, "."));
    };
    recognition.onerror = (event) => this.toast(`Voice error: ${event.error || "unknown"}`, "err");
    recognition.onend = () => this.voiceEnded(recognition);
    try {
      recognition.start();
    } catch {
      this.toast("Voice unavailable", "err");
      return;
    }
    this.recognition = recognition;
    this.el.voiceGlyph.textContent = "●";
    this.el.voiceLabel.textContent = "Listening…";
    this.el.composer.classList.add("listening");
  }

  private voiceEnded(recognition: Recognition): void {
    if (this.recognition !== recognition) return;
    this.recognition = null;
    this.el.voiceGlyph.replaceChildren(...[...this.micGlyph.cloneNode(true).childNodes]);
    this.el.voiceLabel.textContent = "Voice";
    this.el.composer.classList.remove("listening");
  }
}
