import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { NOT_A_LINK, type KestrivelConnectLink, type LinkSource } from "./connectLink";
import { ConnectLinkScanner, SCAN_INTERVAL_MS, TEXTS, cameraErrorText, firstLinkLine } from "./ConnectLinkScanner";
import { qrPixels } from "./qrFixture";
import type { Pixels } from "./qrDecode";

const LINK = "http://127.0.0.1:8088/connect#k=kx-abc123";
const OTHER = "https://example.test/not-a-connect-link";

let root: HTMLDivElement;
let links: [KestrivelConnectLink, LinkSource][];
/** What the next canvas read returns. */
let shownPixels: Pixels | null;

beforeEach(() => {
  links = [];
  shownPixels = null;
  HTMLCanvasElement.prototype.getContext = (() => ({
    drawImage: () => {},
    getImageData: (_x: number, _y: number, width: number, height: number) => shownPixels ?? { data: new Uint8ClampedArray(width * height * 4).fill(255), width, height },
  })) as never;
  vi.stubGlobal("createImageBitmap", async (blob: Blob) => {
    if (blob.type === "image/broken") throw new Error("undecodable");
    return { width: shownPixels?.width ?? 10, height: shownPixels?.height ?? 10, close: () => {} };
  });
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(<ConnectLinkScanner onLink={(link, source) => links.push([link, source])} onClose={() => {}} />, root));
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const panel = () => root.querySelector("section") as HTMLElement;
const message = () => root.querySelector('[data-testid="scanner-message"]')?.textContent ?? null;
const button = (label: string) => Array.from(root.querySelectorAll("button")).find((b) => b.textContent === label) as HTMLButtonElement;
const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

function dropText(text: string) {
  const event = new Event("drop", { bubbles: true, cancelable: true }) as DragEvent;
  Object.defineProperty(event, "dataTransfer", { value: { files: [], getData: (type: string) => (type === "text/plain" ? text : "") } });
  act(() => void panel().dispatchEvent(event));
}

function pasteText(text: string) {
  const event = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(event, "clipboardData", { value: { files: [], getData: () => text } });
  act(() => void panel().dispatchEvent(event));
}

async function pickImage(type = "image/png") {
  const input = root.querySelector('[data-testid="image-file"]') as HTMLInputElement;
  Object.defineProperty(input, "files", { configurable: true, value: [new File(["x"], "shot.png", { type })] });
  act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
  await settle();
}

test("a dropped text skips comment lines and is handed over once", () => {
  expect(firstLinkLine("# saved from the console\n\n  " + LINK + "\nsecond")).toBe(LINK);
  dropText("# a comment\n" + LINK);
  pasteText(LINK);
  expect(links.map(([link, source]) => [link.baseUrl, source])).toEqual([["http://127.0.0.1:8088/v1", "link"]]);
});

test("a pasted text that is not a link warns and changes nothing", () => {
  pasteText(OTHER);
  expect(message()).toBe(NOT_A_LINK);
  expect(links).toHaveLength(0);
  pasteText(LINK);
  expect(links.map(([, source]) => source)).toEqual(["clipboard"]);
});

test("screenshots are read dark on light and light on dark", async () => {
  shownPixels = qrPixels(LINK, { inverted: true });
  await pickImage();
  expect(links.map(([link, source]) => [link.apiKey, source])).toEqual([["kx-abc123", "image"]]);
});

test("still images without a code or unreadable say so", async () => {
  await pickImage();
  expect(message()).toBe(TEXTS.noCode);
  await pickImage("image/broken");
  expect(message()).toBe(TEXTS.unreadable);
  shownPixels = qrPixels(OTHER);
  await pickImage();
  expect(message()).toBe(NOT_A_LINK);
  expect(links).toHaveLength(0);
});

test("the camera keeps scanning past other codes, then accepts one link and stops", async () => {
  vi.useFakeTimers();
  const stop = vi.fn();
  vi.stubGlobal("navigator", { ...navigator, mediaDevices: { getUserMedia: async () => ({ getTracks: () => [{ stop }] }) } });
  HTMLMediaElement.prototype.play = async () => {};
  Object.defineProperty(HTMLMediaElement.prototype, "readyState", { configurable: true, get: () => 4 });
  Object.defineProperty(HTMLVideoElement.prototype, "videoWidth", { configurable: true, get: () => shownPixels?.width ?? 0 });
  Object.defineProperty(HTMLVideoElement.prototype, "videoHeight", { configurable: true, get: () => shownPixels?.height ?? 0 });
  shownPixels = qrPixels(OTHER);
  await act(async () => button("Use camera").click());
  await settle();
  expect(message()).toBe(TEXTS.holdUp);
  await act(async () => void vi.advanceTimersByTime(SCAN_INTERVAL_MS));
  expect(message()).toBe(NOT_A_LINK);
  expect(button("Stop camera")).toBeTruthy();
  shownPixels = qrPixels(LINK);
  await act(async () => void vi.advanceTimersByTime(SCAN_INTERVAL_MS));
  pasteText(LINK);
  await act(async () => void vi.advanceTimersByTime(SCAN_INTERVAL_MS * 3));
  expect(links.map(([, source]) => source)).toEqual(["camera"]);
  expect(stop).toHaveBeenCalled();
  expect(button("Use camera")).toBeTruthy();
});

test("a camera still starting when the panel stops or closes is released", async () => {
  const closers: [string, () => void][] = [
    ["the stop button", () => button("Stop camera").click()],
    ["the close button", () => (root.querySelector('[aria-label="Close scanner"]') as HTMLButtonElement).click()],
    ["unmounting", () => render(null, root)],
  ];
  for (const waitingOn of ["getUserMedia", "play"] as const) {
    for (const [name, close] of closers) {
      act(() => render(<ConnectLinkScanner onLink={() => {}} onClose={() => {}} />, root));
      const stop = vi.fn();
      let open: () => void = () => {};
      let played: () => void = () => {};
      const tracks = { getTracks: () => [{ stop }] };
      vi.stubGlobal("navigator", {
        ...navigator,
        mediaDevices: {
          getUserMedia: () => (waitingOn === "getUserMedia" ? new Promise((resolve) => (open = () => resolve(tracks))) : Promise.resolve(tracks)),
        },
      });
      HTMLMediaElement.prototype.play = () => (waitingOn === "play" ? new Promise<void>((resolve) => (played = resolve)) : Promise.resolve());
      await act(async () => button("Use camera").click());
      await settle();
      act(close);
      await act(async () => {
        open();
        played();
      });
      await settle();
      expect(stop, `${name} while waiting on ${waitingOn}`).toHaveBeenCalled();
      expect(root.querySelector("section") === null || button("Use camera") !== undefined, name).toBe(true);
    }
  }
});

test("camera failures are told by their kind", async () => {
  vi.stubGlobal("navigator", { ...navigator, mediaDevices: undefined });
  await act(async () => button("Use camera").click());
  expect(message()).toBe(TEXTS.noCamera);

  vi.stubGlobal("navigator", {
    ...navigator,
    mediaDevices: { getUserMedia: async () => Promise.reject(new DOMException("denied", "NotAllowedError")) },
  });
  await act(async () => button("Use camera").click());
  await settle();
  expect(message()).toBe("Camera access was refused. Allow the camera, or scan from a screenshot instead.");
  expect(button("Use camera")).toBeTruthy();
  const kinds: [string, string][] = [
    ["SecurityError", "Camera access was refused. Allow the camera, or scan from a screenshot instead."],
    ["NotFoundError", "No camera found. Scan from a screenshot of the QR instead: pick an image or press Ctrl+V here."],
    ["OverconstrainedError", "No camera found. Scan from a screenshot of the QR instead: pick an image or press Ctrl+V here."],
    ["NotReadableError", "The camera is in use by another app."],
    ["AbortError", "The camera could not start. Scan from a screenshot of the QR instead."],
  ];
  for (const [name, text] of kinds) expect(cameraErrorText(name)).toBe(text);
});

test("the clipboard button reads images, then text, and says when it cannot", async () => {
  vi.stubGlobal("navigator", { ...navigator, clipboard: undefined });
  await act(async () => button("Paste from clipboard").click());
  expect(message()).toBe(TEXTS.clipboardEmpty);

  vi.stubGlobal("navigator", { ...navigator, clipboard: { read: () => Promise.reject(new Error("denied")) } });
  await act(async () => button("Paste from clipboard").click());
  await settle();
  expect(message()).toBe(TEXTS.clipboardRefused);

  vi.stubGlobal("navigator", {
    ...navigator,
    clipboard: { read: async () => [{ types: ["text/plain"], getType: async () => ({ text: async () => LINK }) }] },
  });
  await act(async () => button("Paste from clipboard").click());
  await settle();
  expect(links.map(([, source]) => source)).toEqual(["clipboard"]);
});

test("the link field opens a typed link", () => {
  const field = root.querySelector('input[aria-label="Connect link"]') as HTMLInputElement;
  expect(button("Open link").disabled).toBe(true);
  act(() => {
    field.value = LINK;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => button("Open link").click());
  expect(links.map(([, source]) => source)).toEqual(["link"]);
});
