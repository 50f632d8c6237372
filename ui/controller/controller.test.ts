import { readFileSync } from "node:fs";
import path from "node:path";
import { JSDOM } from "jsdom";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { frameText } from "./chunks";
import { RemoteController, RECONNECT_MS, TOAST_MS } from "./controller";
import { HISTORY_KEY } from "./history";

const TEMPLATE = readFileSync(path.join(__dirname, "controller.html"), "utf8").replace(/\{\{[a-z-]+\}\}/g, "");

// ---- browser stand-ins ---------------------------------------------------------

class FakeSocket {
  static opened: FakeSocket[] = [];
  readyState = 0;
  sent: unknown[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
  close() {
    this.readyState = 3;
    this.onclose?.();
  }
}

class FakeChannel {
  readyState: RTCDataChannelState = "connecting";
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  constructor(readonly label: string) {}
  send(text: string) {
    if (this.readyState !== "open") throw new Error("InvalidStateError");
    this.sent.push(text);
  }
  open() {
    this.readyState = "open";
    this.onopen?.();
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
  close() {
    this.readyState = "closed";
    this.onclose?.();
  }
  get messages() {
    return this.sent.map((text) => JSON.parse(text));
  }
}

class FakePeer {
  static made: FakePeer[] = [];
  remoteDescription: RTCSessionDescriptionInit | null = null;
  localDescription: (RTCSessionDescriptionInit & { toJSON(): RTCSessionDescriptionInit }) | null = null;
  connectionState = "new";
  candidates: RTCIceCandidateInit[] = [];
  closed = false;
  onicecandidate: ((event: { candidate: { toJSON(): RTCIceCandidateInit } | null }) => void) | null = null;
  ondatachannel: ((event: { channel: FakeChannel }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  constructor(readonly config: RTCConfiguration) {
    FakePeer.made.push(this);
  }
  async setRemoteDescription(description: RTCSessionDescriptionInit) {
    this.remoteDescription = description;
  }
  async createAnswer() {
    return { type: "answer" as const, sdp: `answer to ${this.remoteDescription?.sdp}` };
  }
  async setLocalDescription(description: RTCSessionDescriptionInit) {
    this.localDescription = { ...description, toJSON: () => ({ type: description.type, sdp: description.sdp }) };
  }
  async addIceCandidate(candidate: RTCIceCandidateInit) {
    if (candidate.candidate === "bad") throw new Error("OperationError");
    this.candidates.push(candidate);
  }
  close() {
    this.closed = true;
  }
  offerChannel(label = "zorne-remote") {
    const channel = new FakeChannel(label);
    this.ondatachannel?.({ channel });
    return channel;
  }
  changeState(state: string) {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
}

class FakeRecognition {
  static last: FakeRecognition | null = null;
  lang = "";
  continuous = true;
  interimResults = false;
  onresult: ((event: { results: { transcript: string }[][] }) => void) | null = null;
  onerror: ((event: { error?: string }) => void) | null = null;
  onend: (() => void) | null = null;
  constructor() {
    FakeRecognition.last = this;
  }
  start() {}
  stop() {
    this.onend?.();
  }
}

// ---- the page under test -----------------------------------------------------

let dom: JSDOM;
let storage: Storage;
let now = new Date(2026, 11, 16, 12).getTime();

function openPage(options: { url?: string; peer?: boolean; voice?: boolean } = {}) {
  dom = new JSDOM(TEMPLATE, { url: options.url ?? "http://192.168.1.20:41234/controller?token=abc123" });
  const win = dom.window as unknown as Window & typeof globalThis;
  if (options.voice) (win as unknown as { webkitSpeechRecognition: unknown }).webkitSpeechRecognition = FakeRecognition;
  storage = win.localStorage;
  const controller = new RemoteController({
    window: win,
    WebSocket: FakeSocket as unknown as new (url: string) => WebSocket,
    RTCPeerConnection: options.peer === false ? undefined : (FakePeer as unknown as new (config: RTCConfiguration) => RTCPeerConnection),
    storage,
    now: () => now,
  });
  controller.start();
  return { controller, doc: win.document, ws: FakeSocket.opened.at(-1)! };
}

const text = (id: string) => dom.window.document.getElementById(id)?.textContent ?? null;
const byId = <T extends HTMLElement = HTMLElement>(id: string) => dom.window.document.getElementById(id) as T;
const toast = () => ({ text: byId("toast").textContent, style: byId("toast").className, hidden: byId("toast").hidden });
function type(value: string) {
  const prompt = byId<HTMLTextAreaElement>("prompt");
  prompt.value = value;
  prompt.dispatchEvent(new dom.window.Event("input"));
}
const click = (node: Element | null | undefined) => (node as HTMLElement).click();
const buttonNamed = (label: string) =>
  Array.from(dom.window.document.querySelectorAll("button")).find((button) => button.textContent === label) as HTMLButtonElement | undefined;

/** A page paired with the desktop: socket open, offer answered, channel open. */
async function pairedPage(options: Parameters<typeof openPage>[0] = {}) {
  const page = openPage(options);
  page.ws.open();
  page.ws.receive({ type: "offer", sdp: { type: "offer", sdp: "v=0 desktop" } });
  await vi.advanceTimersByTimeAsync(0);
  const peer = FakePeer.made.at(-1)!;
  const channel = peer.offerChannel();
  channel.open();
  return { ...page, peer, channel };
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.opened = [];
  FakePeer.made = [];
  vi.spyOn(console, "error").mockImplementation(() => {}); // jsdom has no canvas: Scout logs and stays off
});
afterEach(() => {
  vi.useRealTimers();
  dom.window.close();
});

// ---- pairing -------------------------------------------------------------------

describe("pairing", () => {
  test("greets on the relay as the phone, answers the offer and opens on the desktop's channel", async () => {
    const { ws } = openPage();
    expect(ws.url).toBe("ws://192.168.1.20:41234/ws?token=abc123");
    expect([text("status"), byId("status").className]).toEqual(["Connecting", "pill connecting"]);

    ws.open();
    expect(ws.sent).toEqual([{ type: "hello", role: "phone" }]);
    expect([text("status"), text("readyText")]).toEqual(["Pairing", "Pairing"]);

    ws.receive({ type: "ice", candidate: { candidate: "early", sdpMid: "0" } }); // before any offer: dropped
    ws.receive({ type: "hello", role: "host" }); // a desktop that joined after the greeting is greeted again
    expect(ws.sent).toEqual([{ type: "hello", role: "phone" }, { type: "hello", role: "phone" }]);
    ws.receive("not json at all");
    expect(FakePeer.made).toHaveLength(0);

    ws.receive({ type: "offer", sdp: { type: "offer", sdp: "v=0 desktop" }, stunHost: "stun.example.net" });
    await vi.advanceTimersByTimeAsync(0);
    const peer = FakePeer.made[0]!;
    expect(peer.config).toEqual({ iceServers: [{ urls: "stun:stun.example.net:19302" }] });
    expect(ws.sent.at(-1)).toEqual({ type: "answer", sdp: { type: "answer", sdp: "answer to v=0 desktop" } });

    ws.receive({ type: "ice", candidate: { candidate: "bad" } });
    ws.receive({ type: "ice", candidate: { candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host", sdpMid: "0" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(peer.candidates).toEqual([{ candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host", sdpMid: "0" }]);
    peer.onicecandidate?.({ candidate: { toJSON: () => ({ candidate: "mine", sdpMid: "0", sdpMLineIndex: 0 }) } });
    peer.onicecandidate?.({ candidate: null });
    expect(ws.sent.at(-1)).toEqual({ type: "ice", candidate: { candidate: "mine", sdpMid: "0", sdpMLineIndex: 0 } });

    peer.offerChannel("other").open(); // not the remote's channel
    expect(text("status")).toBe("Pairing");
    const channel = peer.offerChannel();
    channel.open();
    expect([text("status"), byId("status").className, text("readyText"), byId("readyDot").className]).toEqual([
      "Connected", "pill connected", "Ready", "dot connected",
    ]);
    expect(toast()).toEqual({ text: "Paired with desktop", style: "toast ok", hidden: false });
    const sentWhilePaired = ws.sent.length;
    ws.receive({ type: "hello", role: "host" }); // paired: nothing to say
    expect(ws.sent).toHaveLength(sentWhilePaired);

    channel.close();
    expect([text("status"), byId("status").className, text("readyText")]).toEqual(["Channel closed", "pill error", "Disconnected"]);
  });

  test.each([
    ["the relay socket closes", "Disconnected"],
    ["the relay socket fails", "Error"],
    ["the connection fails", "Lost"],
    ["the connection drops", "Lost"],
  ])("when %s the pill reads %s and sending stops", async (event, pill) => {
    const { ws, peer } = await pairedPage();
    type("build it");
    expect(byId<HTMLButtonElement>("sendButton").disabled).toBe(false);
    if (event === "the relay socket closes") ws.close();
    if (event === "the relay socket fails") ws.onerror?.();
    if (event === "the connection fails") peer.changeState("failed");
    if (event === "the connection drops") peer.changeState("disconnected");
    expect([text("status"), byId("status").className, text("readyText")]).toEqual([pill, "pill error", "Disconnected"]);
    expect(byId<HTMLButtonElement>("sendButton").disabled).toBe(true);
    peer.changeState("connected");
    expect(text("status")).toBe("Connected");
  });

  test("a refused relay socket is tried again every 1,500 ms with the page's own token", async () => {
    const { ws } = openPage({ url: "http://10.0.0.2:5000/controller?token=old%20one" });
    ws.onerror?.();
    expect(text("status")).toBe("Error");
    ws.close();
    expect(text("status")).toBe("Disconnected");
    await vi.advanceTimersByTimeAsync(RECONNECT_MS - 1);
    expect(FakeSocket.opened).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.opened.map((socket) => socket.url)).toEqual([
      "ws://10.0.0.2:5000/ws?token=old+one",
      "ws://10.0.0.2:5000/ws?token=old+one",
    ]);
  });

  test("a page loaded over https uses wss, and one without a token sends an empty one", () => {
    expect(openPage({ url: "https://phone.example:8443/controller" }).ws.url).toBe("wss://phone.example:8443/ws?token=");
  });

  test("a new offer after the desktop reconnected is answered on a new peer connection", async () => {
    const { ws, peer, channel } = await pairedPage();
    ws.receive({ type: "offer", sdp: { type: "offer", sdp: "v=0 again" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(peer.closed).toBe(true);
    expect(FakePeer.made).toHaveLength(2);
    expect(ws.sent.at(-1)).toEqual({ type: "answer", sdp: { type: "answer", sdp: "answer to v=0 again" } });
    channel.close(); // the old channel's end changes nothing any more
    expect(text("status")).toBe("Connected");
  });

  test("a browser without WebRTC stays unpaired and keeps working", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { ws } = openPage({ peer: false });
    ws.open();
    ws.receive({ type: "offer", sdp: { type: "offer", sdp: "v=0" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(text("status")).toBe("Pairing");
    type("hello");
    expect(text("wordCount")).toBe("1 word");
  });
});

// ---- sending -------------------------------------------------------------------

describe("send mission", () => {
  test("before pairing Send is disabled and Enhance asks to pair first", () => {
    openPage();
    type("Generate 10 hero variants");
    expect(byId<HTMLButtonElement>("sendButton").disabled).toBe(true);
    click(byId("enhanceButton"));
    expect(toast()).toEqual({ text: "Pair the desktop first", style: "toast err", hidden: false });
    type("   ");
    click(byId("enhanceButton"));
    expect(toast().text).toBe("Type a prompt first");
  });

  test("sends the trimmed prompt, keeps it in history and clears the composer", async () => {
    const { channel } = await pairedPage();
    type("  Generate 10 dark-theme hero variants \n");
    expect(byId<HTMLButtonElement>("sendButton").disabled).toBe(false);
    click(byId("sendButton"));
    expect(channel.messages).toEqual([
      { type: "submit-prompt", prompt: "Generate 10 dark-theme hero variants" },
    ]);
    expect(JSON.parse(storage.getItem(HISTORY_KEY)!)).toEqual([{ prompt: "Generate 10 dark-theme hero variants", at: now }]);
    expect(toast()).toEqual({ text: "Mission sent", style: "toast ok", hidden: false });
    expect([byId<HTMLTextAreaElement>("prompt").value, text("wordCount"), text("modeText")]).toEqual(["", "0 words", "Composer mode"]);
    expect(byId<HTMLButtonElement>("sendButton").disabled).toBe(true);

    type("no files this time");
    click(byId("sendButton"));
    expect(channel.messages.at(-1)).toEqual({ type: "submit-prompt", prompt: "no files this time" });
  });

  test.each([
    ["the channel closed under it", "closed", "Channel closed"],
    ["a 1 MB prompt", "huge", "Too long to send: 1025 KB, the phone link carries at most 256 KB."],
  ])("%s is not sent: a clear error, and the prompt stays", async (_label, kind, message) => {
    const { channel } = await pairedPage();
    const prompt = kind === "huge" ? "x".repeat(1024 * 1024) : "Summarize the report";
    type(prompt);
    if (kind === "closed") channel.readyState = "closed";
    click(byId("sendButton"));
    expect(channel.sent).toEqual([]);
    expect(toast()).toEqual({ text: message, style: "toast err", hidden: false });
    expect(byId<HTMLTextAreaElement>("prompt").value).toBe(prompt);
    expect(storage.getItem(HISTORY_KEY)).toBeNull();
  });

  test("a toast lasts 2,400 ms and a new one restarts the time", async () => {
    const { controller } = openPage();
    controller.toast("first", "ok");
    await vi.advanceTimersByTimeAsync(TOAST_MS - 100);
    controller.toast("second", "err");
    await vi.advanceTimersByTimeAsync(TOAST_MS - 1);
    expect(toast()).toEqual({ text: "second", style: "toast err", hidden: false });
    await vi.advanceTimersByTimeAsync(1);
    expect(toast().hidden).toBe(true);
  });
});

// ---- what the desktop sends ------------------------------------------------------

describe("desktop messages", () => {
  test("run states draw the run card; acks and errors become toasts", async () => {
    const { channel } = await pairedPage();
    expect(byId("runCard").hidden).toBe(true);
    channel.receive({ type: "run-state", runId: "—", status: "starting", done: 0, total: 0 });
    expect([byId("runCard").hidden, text("runHeadline"), text("runIdSmall"), byId("runBar").style.width]).toEqual([false, "starting", "—", "0%"]);
    const phases = () => Array.from(byId("runPhases").querySelectorAll("li"), (row) => [row.querySelector(".phase-name")?.textContent, row.querySelector(".phase-state")?.textContent]);
    expect(phases()).toEqual([["Scout", "done"], ["Designer", "queued"], ["Verifier", "queued"]]);

    channel.receive({ type: "run-state", runId: "3f2a9c1e-77aa", status: "running", done: 3, total: 4 });
    expect([text("runHeadline"), text("runIdSmall"), byId("runBar").style.width, byId("viewOutput").hidden]).toEqual(["3 / 4 tasks", "3f2a9c1e", "75%", true]);
    channel.receive({ type: "run-state", runId: "3f2a9c1e-77aa", status: "complete", done: 4, total: 4 });
    expect(byId("viewOutput").hidden).toBe(false);
    click(byId("viewOutput"));
    expect(toast().text).toBe("Open the desktop to inspect outputs");

    channel.receive({ type: "ack", text: "Run started" });
    expect(toast()).toEqual({ text: "Run started", style: "toast ok", hidden: false });
    channel.receive({ type: "ack" });
    expect(toast().text).toBe("Sent");
    channel.receive({ type: "error", text: "A run is already in flight — wait for it to finish." });
    expect(toast()).toEqual({ text: "A run is already in flight — wait for it to finish.", style: "toast err", hidden: false });
    channel.receive({ type: "error" });
    expect(toast().text).toBe("Error");
  });

  test("malformed, unknown and oversized messages change nothing, and the page goes on", async () => {
    const { channel, controller } = await pairedPage();
    const before = dom.window.document.body.innerHTML;
    for (const junk of ["{", "[]", '"text"', '{"type":"mission-progress","done":1}', '{"type":"reboot"}', "x".repeat(300_000), '{"type":"run-state","done":"3"'])
      channel.receive(junk);
    channel.onmessage?.({ data: new ArrayBuffer(4) });
    expect(dom.window.document.body.innerHTML).toBe(before);
    expect(controller.currentRun).toBeNull();
    // The desktop's own refusal of what the phone sent is shown as it says.
    channel.receive({ type: "error", text: "Message too large (1048600 bytes; the limit is 65536)." });
    expect(toast()).toEqual({ text: "Message too large (1048600 bytes; the limit is 65536).", style: "toast err", hidden: false });
  });

  test("heartbeats are answered, and a message in chunks is read once joined", async () => {
    const { channel } = await pairedPage();
    channel.receive({ type: "ping", at: 1234 });
    expect(channel.messages).toEqual([{ type: "pong", at: 1234 }]);

    type("hero page");
    click(byId("enhanceButton"));
    const long = "A hero page. ".repeat(8000); // 104,000 bytes: more than one frame
    const frames = frameText(JSON.stringify({ type: "enhanced", enhanced: long }), "d7");
    expect(frames.length).toBeGreaterThan(1);
    frames.slice(0, -1).forEach((frame) => channel.receive(frame));
    channel.receive({ type: "ack", text: "between" }); // not a chunk: read on its own
    await vi.advanceTimersByTimeAsync(0);
    expect(dom.window.document.querySelectorAll(".enhance-text")[1]?.textContent).toBe("Rewriting…");
    channel.receive(frames.at(-1));
    await vi.advanceTimersByTimeAsync(0);
    expect(dom.window.document.querySelectorAll(".enhance-text")[1]?.textContent).toBe(long);
  });

  test("a prompt larger than one frame goes out in chunks", async () => {
    const { channel } = await pairedPage();
    const prompt = "Describe the bakery. ".repeat(5000).trim();
    type(prompt);
    click(byId("sendButton"));
    const chunks = channel.messages;
    expect(chunks.length).toBeGreaterThan(1);
    expect(chunks.every((chunk) => chunk.type === "chunk" && chunk.id === chunks[0].id)).toBe(true);
    expect(JSON.parse(chunks.map((chunk) => chunk.data).join(""))).toEqual({ type: "submit-prompt", prompt });
    expect(toast().text).toBe("Mission sent");
  });

  test("texts from the desktop are shown as text, never as markup", async () => {
    const { channel, doc } = await pairedPage();
    const scripts = doc.querySelectorAll("script").length; // the page's own
    channel.receive({ type: "error", text: '<img src=x onerror="window.hacked=1">' });
    channel.receive({ type: "run-state", runId: "<b>id</b>", status: "<script>x</script>", done: 0, total: 0 });
    type("x"); // any change of the composer redraws nothing from markup
    click(byId("navigatorButton"));
    expect([doc.querySelectorAll("img, b").length, doc.querySelectorAll("script").length]).toEqual([0, scripts]);
    expect(toast().text).toBe('<img src=x onerror="window.hacked=1">');
    expect(text("runHeadline")).toBe("<script>x</script>");
  });
});

// ---- enhance -------------------------------------------------------------------

describe("enhance", () => {
  const enhancedRow = () => dom.window.document.querySelectorAll(".enhance-text")[1]?.textContent;

  test("the answer can replace the prompt or be appended to it", async () => {
    const { channel } = await pairedPage();
    type("hero page");
    click(byId("enhanceButton"));
    expect(channel.messages).toEqual([{ type: "enhance-prompt", prompt: "hero page" }]);
    expect([byId("sheet").hidden, dom.window.document.querySelector(".sheet-title")?.textContent, enhancedRow()]).toEqual([false, "Enhance prompt", "Rewriting…"]);
    expect(buttonNamed("Replace prompt")?.disabled).toBe(true);
    channel.receive({ type: "enhanced", enhanced: "  A premium hero page with a bold headline.  " });
    await vi.advanceTimersByTimeAsync(0);
    expect(enhancedRow()).toBe("  A premium hero page with a bold headline.  ");
    click(buttonNamed("Append details"));
    expect(byId<HTMLTextAreaElement>("prompt").value).toBe("hero page\n\nA premium hero page with a bold headline.");
    expect([byId("sheet").hidden, toast().text]).toEqual([true, "Details appended"]);

    click(byId("enhanceButton"));
    channel.receive({ type: "enhanced", enhanced: "Short." });
    await vi.advanceTimersByTimeAsync(0);
    click(buttonNamed("Replace prompt"));
    expect([byId<HTMLTextAreaElement>("prompt").value, toast().text, text("wordCount")]).toEqual(["Short.", "Prompt replaced", "1 word"]);
  });

  test("an error from the desktop ends the pending enhance with its text", async () => {
    const { channel } = await pairedPage();
    type("hero page");
    click(byId("enhanceButton"));
    channel.receive({ type: "error", text: "Enhance not wired on host." });
    await vi.advanceTimersByTimeAsync(0);
    expect([enhancedRow(), toast().text]).toEqual(["Enhance not wired on host.", "Enhance not wired on host."]);
  });

  test("an unanswered enhance times out after 20,000 ms; a closed sheet is left alone", async () => {
    const { channel } = await pairedPage();
    type("hero page");
    click(byId("enhanceButton"));
    await vi.advanceTimersByTimeAsync(19_999);
    expect(enhancedRow()).toBe("Rewriting…");
    await vi.advanceTimersByTimeAsync(1);
    expect(enhancedRow()).toBe("Enhance timed out.");

    click(byId("enhanceButton"));
    dom.window.document.dispatchEvent(new dom.window.KeyboardEvent("keydown", { key: "Escape" }));
    channel.receive({ type: "enhanced", enhanced: "late" });
    await vi.advanceTimersByTimeAsync(0);
    expect([byId("sheet").hidden, byId<HTMLTextAreaElement>("prompt").value]).toEqual([true, "hero page"]);
  });

  test("a prompt too long for the link fails at once with the reason", async () => {
    const { channel } = await pairedPage();
    type("y".repeat(1024 * 1024));
    click(byId("enhanceButton"));
    await vi.advanceTimersByTimeAsync(0);
    expect(channel.sent).toEqual([]);
    expect(enhancedRow()).toBe("Too long to send: 1025 KB, the phone link carries at most 256 KB.");
  });
});

// ---- composer, history, navigator, voice ---------------------------------------------------

describe("composer", () => {
  test("chips fill the prompt; the composer line follows every change", () => {
    openPage();
    expect([text("wordCount"), text("modeText"), text("scoutHud")]).toEqual(["0 words", "Composer mode", "GENERAL"]);
    click(Array.from(dom.window.document.querySelectorAll(".chip")).find((chip) => chip.textContent === "+ Pricing pages"));
    expect(byId<HTMLTextAreaElement>("prompt").value).toBe(
      "Design 5 pricing pages with different layouts. Include 3 tiers each, monthly + annual billing toggle, and feature comparisons.",
    );
    expect([text("wordCount"), text("modeText"), text("scoutHud")]).toEqual(["19 words", "Creative zorne", "CREATIVE"]);
    type("delete the cache");
    expect([text("modeText"), text("scoutHud"), byId("scoutHud").style.color]).toEqual(["Creative zorne", "DESTRUCTIVE", "rgb(239, 68, 68)"]);
  });

  test("offers no Attach: the desktop takes no files from the phone", () => {
    openPage();
    expect([dom.window.document.getElementById("attachButton"), dom.window.document.querySelector("input[type=file]")]).toEqual([null, null]);
  });

  test("history lists what was sent and reuses it", async () => {
    openPage();
    click(byId("historyButton"));
    expect(dom.window.document.querySelector(".sheet-empty")?.textContent).toBe("No recent missions yet. Send your first one and it lands here.");
    storage.setItem(HISTORY_KEY, JSON.stringify([{ prompt: "today's", at: now - 1000 }, { prompt: "z".repeat(300), at: now - 86_400_000 * 3 }]));
    click(byId("historyButton"));
    expect(Array.from(dom.window.document.querySelectorAll(".history-group"), (group) => group.textContent)).toEqual(["Today", "Earlier"]);
    expect(dom.window.document.querySelectorAll(".history-prompt")[1]?.textContent).toBe("z".repeat(219) + "…");
    click(buttonNamed("Reuse"));
    expect([byId<HTMLTextAreaElement>("prompt").value, byId("sheet").hidden]).toEqual(["today's", true]);
  });

  test("the navigator opens on Ctrl+K, filters, and runs its entries", async () => {
    const { channel } = await pairedPage();
    channel.receive({ type: "run-state", runId: "abcdef123456", status: "running", done: 1, total: 2 });
    dom.window.document.dispatchEvent(new dom.window.KeyboardEvent("keydown", { key: "k", ctrlKey: true }));
    const entries = () => Array.from(dom.window.document.querySelectorAll(".nav-entry"), (entry) => entry.textContent);
    expect(entries()).toEqual(["Active zorne runabcdef12 · running", "Mission history0 saved", "Voice (unsupported)—", "Enhance promptImprove clarity"]);
    const search = dom.window.document.querySelector<HTMLInputElement>(".nav-search")!;
    expect(dom.window.document.activeElement).toBe(search);
    search.value = "CLARITY";
    search.dispatchEvent(new dom.window.Event("input"));
    expect(entries()).toEqual(["Enhance promptImprove clarity"]);
    search.value = "nothing like it";
    search.dispatchEvent(new dom.window.Event("input"));
    expect(dom.window.document.querySelector(".nav-list")?.textContent).toBe("No matches.");
    search.value = "history";
    search.dispatchEvent(new dom.window.Event("input"));
    click(dom.window.document.querySelector(".nav-entry"));
    expect(dom.window.document.querySelector(".sheet-title")?.textContent).toBe("Recent missions");
    click(byId("sheetBackdrop"));
    expect(byId("sheet").hidden).toBe(true);
  });

  test("voice dictation joins what it hears to the prompt", () => {
    openPage();
    click(byId("voiceButton"));
    expect(toast()).toEqual({ text: "Voice not supported in this browser", style: "toast err", hidden: false });

    openPage({ voice: true });
    type("Plan the launch");
    click(byId("voiceButton"));
    const recognition = FakeRecognition.last!;
    expect([recognition.lang, recognition.continuous, recognition.interimResults]).toEqual(["en-US", false, true]);
    expect([text("voiceGlyph"), text("voiceLabel")]).toEqual(["●", "Listening…"]);
    recognition.onresult?.({ results: [[{ transcript: "for next week" }]] });
    recognition.onresult?.({ results: [[{ transcript: "for next week ." }]] });
    expect(byId<HTMLTextAreaElement>("prompt").value).toBe("Plan the launch for next week.");
    recognition.onerror?.({ error: "no-speech" });
    expect(toast().text).toBe("Voice error: no-speech");
    click(byId("voiceButton")); // a press while listening stops it
    expect([text("voiceGlyph"), text("voiceLabel")]).toEqual(["", "Voice"]);
    expect(byId("voiceGlyph").querySelector('svg[data-icon="mic"]')).not.toBeNull();
  });
});
