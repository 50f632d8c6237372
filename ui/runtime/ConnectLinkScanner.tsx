// The connect-link scanner: a panel that turns the runtime's Quick Connect QR
// (seen by the camera, or in a picked, dropped or pasted screenshot) or its
// link as text into a parsed connect link, handed over once. Every failure is
// a message in the panel; the key inside a link is never logged.

import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { NOT_A_LINK, parseKestrivelConnectLink, type KestrivelConnectLink, type LinkSource } from "./connectLink";
import { CAMERA_MAX_SIDE, decodeQrPixels, imagePixels, pixelsOf } from "./qrDecode";

export const SCAN_INTERVAL_MS = 200;

export const TEXTS = {
  noCamera: "This window has no camera access. Scan from a screenshot instead: pick an image or press Ctrl+V here.",
  holdUp: "Hold the Quick Connect QR up to the camera.",
  noCode: "No QR code found in that image.",
  unreadable: "That image could not be read.",
  clipboardEmpty: "The clipboard is empty.",
  clipboardRefused: "The clipboard could not be read here. Click this panel and press Ctrl+V instead.",
} as const;

/** The message for a camera that could not be opened, by the error's name. */
export function cameraErrorText(name: string | undefined): string {
  switch (name) {
    case "NotAllowedError":
    case "SecurityError":
      return "Camera access was refused. Allow the camera, or scan from a screenshot instead.";
    case "NotFoundError":
    case "OverconstrainedError":
      return "No camera found. Scan from a screenshot of the QR instead: pick an image or press Ctrl+V here.";
    case "NotReadableError":
      return "The camera is in use by another app.";
    default:
      return "The camera could not start. Scan from a screenshot of the QR instead.";
  }
}

/** The first non-empty line of a dropped URI list or text that is not a comment. */
export function firstLinkLine(text: string): string {
  for (const line of text.split(/\r?\n/)) {
    const trimmed = line.trim();
    if (trimmed !== "" && !trimmed.startsWith("#")) return trimmed;
  }
  return "";
}

type Tone = "warn" | "info";
type CameraState = "off" | "starting" | "on";

export interface ConnectLinkScannerProps {
  onLink: (link: KestrivelConnectLink, source: LinkSource) => void;
  onClose: () => void;
}

export function ConnectLinkScanner({ onLink, onClose }: ConnectLinkScannerProps) {
  const camera = useSignal<CameraState>("off");
  const busy = useSignal(false);
  const message = useSignal<{ tone: Tone; text: string } | null>(null);
  const field = useSignal("");
  const accepted = useRef(false);
  const stream = useRef<MediaStream | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  /** Bumped by every stop, so that a camera still opening when the panel stops or closes is released. */
  const cameraTurn = useRef(0);
  const video = useRef<HTMLVideoElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const warn = (text: string) => (message.value = { tone: "warn", text });

  const stopCamera = () => {
    cameraTurn.current += 1;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    stream.current?.getTracks().forEach((track) => track.stop());
    stream.current = null;
    if (video.current) video.current.srcObject = null;
    camera.value = "off";
  };

  useEffect(() => stopCamera, []);

  /** Hands a text over when it is a connect link; false when it is not one. */
  const handOver = (text: string, source: LinkSource): boolean => {
    if (accepted.current || text.trim() === "") return true;
    const link = parseKestrivelConnectLink(text);
    if (!link) return false;
    accepted.current = true;
    stopCamera();
    onLink(link, source);
    return true;
  };

  const offerText = (text: string, source: LinkSource) => {
    if (!handOver(text, source)) warn(NOT_A_LINK);
  };

  const decodeStill = async (file: Blob, source: LinkSource) => {
    if (accepted.current || busy.value) return;
    busy.value = true;
    try {
      const text = decodeQrPixels(await imagePixels(file), true);
      if (text === null) warn(TEXTS.noCode);
      else offerText(text, source);
    } catch {
      warn(TEXTS.unreadable);
    } finally {
      busy.value = false;
    }
  };

  const scanOnce = () => {
    timer.current = null;
    if (accepted.current || camera.value !== "on") return;
    const frame = video.current;
    try {
      if (frame && frame.readyState >= 2 && frame.videoWidth > 0) {
        const pixels = pixelsOf(frame, frame.videoWidth, frame.videoHeight, CAMERA_MAX_SIDE);
        const text = pixels ? decodeQrPixels(pixels, false) : null;
        if (text !== null) offerText(text, "camera");
      }
    } catch {
      // a frame that cannot be decoded is skipped
    }
    if (!accepted.current && camera.value === "on") timer.current = setTimeout(scanOnce, SCAN_INTERVAL_MS);
  };

  const startCamera = async () => {
    const media = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
    if (!media || typeof media.getUserMedia !== "function") {
      warn(TEXTS.noCamera);
      return;
    }
    camera.value = "starting";
    const turn = cameraTurn.current;
    const stopped = () => cameraTurn.current !== turn;
    try {
      const opened = await media.getUserMedia({
        video: { facingMode: { ideal: "environment" }, width: { ideal: 1280 }, height: { ideal: 720 } },
        audio: false,
      });
      if (stopped() || accepted.current) {
        opened.getTracks().forEach((track) => track.stop());
        if (!stopped()) stopCamera();
        return;
      }
      stream.current = opened;
      if (video.current) {
        video.current.srcObject = opened;
        await video.current.play();
      }
      // Stopped or closed while the picture was starting: stopCamera already released the tracks.
      if (stopped()) return;
      camera.value = "on";
      message.value = { tone: "info", text: TEXTS.holdUp };
      timer.current = setTimeout(scanOnce, SCAN_INTERVAL_MS);
    } catch (error) {
      if (stopped()) return;
      stopCamera();
      warn(cameraErrorText(error instanceof Error || error instanceof DOMException ? error.name : undefined));
    }
  };

  const pasteFromClipboard = async () => {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    try {
      if (clipboard && typeof clipboard.read === "function") {
        const items = await clipboard.read();
        for (const item of items) {
          const imageType = item.types.find((type) => type.startsWith("image/"));
          if (imageType) return void (await decodeStill(await item.getType(imageType), "clipboard"));
        }
        for (const item of items) {
          if (item.types.includes("text/plain")) {
            const text = await (await item.getType("text/plain")).text();
            if (text.trim() !== "") return offerText(text, "clipboard");
          }
        }
        return warn(TEXTS.clipboardEmpty);
      }
      if (clipboard && typeof clipboard.readText === "function") {
        const text = await clipboard.readText();
        return text.trim() === "" ? warn(TEXTS.clipboardEmpty) : offerText(text, "clipboard");
      }
      warn(TEXTS.clipboardEmpty);
    } catch {
      warn(TEXTS.clipboardRefused);
    }
  };

  const onPaste = (event: ClipboardEvent) => {
    if ((event.target as HTMLElement | null)?.closest?.("input")) return;
    const data = event.clipboardData;
    if (!data) return;
    const image = Array.from(data.files).find((file) => file.type.startsWith("image/"));
    event.preventDefault();
    if (image) return void decodeStill(image, "clipboard");
    const text = data.getData("text/plain");
    if (text.trim() !== "") offerText(text, "clipboard");
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    const data = event.dataTransfer;
    if (!data) return;
    const image = Array.from(data.files).find((file) => file.type.startsWith("image/"));
    if (image) return void decodeStill(image, "image");
    const line = firstLinkLine(data.getData("text/uri-list") || data.getData("text/plain"));
    if (line !== "") offerText(line, "link");
  };

  return (
    <section
      class="relative rounded-lg border border-rule bg-surface-2 p-3"
      aria-label="Scan or open a Kestrivel connect link"
      tabIndex={0}
      onPaste={onPaste}
      onDragOver={(event) => event.preventDefault()}
      onDrop={onDrop}
    >
      <header class="flex items-start">
        <h4 class="font-display text-xs font-semibold text-text-strong">Scan or open a connect link</h4>
        <button
          type="button"
          class="ml-auto text-text-soft hover:text-text-strong"
          aria-label="Close scanner"
          title="Close scanner"
          onClick={() => {
            stopCamera();
            onClose();
          }}
        >
          ×
        </button>
      </header>
      <p class="mt-1 text-[11px] text-text-mute">
        The runtime’s Console shows it as <strong>Show QR</strong> or <strong>Copy connect link</strong>. Scan it, pick or
        paste a screenshot of it, or paste the link. Base URL and key fill in, then Health runs.
      </p>
      <video ref={video} class={joinClassNames("mt-2 w-full rounded-md", camera.value === "off" && "hidden")} muted playsInline />
      <div class="mt-2 flex flex-wrap gap-2">
        <button
          type="button"
          data-testid="camera"
          class="h-7 rounded-md border border-rule px-2 text-xs"
          onClick={() => (camera.value === "off" ? void startCamera() : stopCamera())}
        >
          {camera.value === "off" ? "Use camera" : "Stop camera"}
        </button>
        <button type="button" class="h-7 rounded-md border border-rule px-2 text-xs" disabled={busy.value} onClick={() => fileInput.current?.click()}>
          From image…
        </button>
        <button type="button" class="h-7 rounded-md border border-rule px-2 text-xs" disabled={busy.value} onClick={() => void pasteFromClipboard()}>
          Paste from clipboard
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          class="hidden"
          data-testid="image-file"
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = "";
            if (file) void decodeStill(file, "image");
          }}
        />
      </div>
      <div class="mt-2 flex gap-2">
        <input
          type="text"
          aria-label="Connect link"
          autocomplete="off"
          class="h-7 min-w-0 flex-1 rounded-md border border-rule bg-card px-2 font-mono text-[11px]"
          placeholder="http://192.168.1.20:8088/connect#k=…"
          value={field.value}
          onInput={(event) => (field.value = event.currentTarget.value)}
        />
        <button
          type="button"
          class="h-7 rounded-md bg-product px-2 text-xs text-white disabled:opacity-40"
          disabled={field.value.trim() === ""}
          onClick={() => offerText(field.value, "link")}
        >
          Open link
        </button>
      </div>
      {message.value && (
        <p data-testid="scanner-message" class={joinClassNames("mt-2 text-[11px]", message.value.tone === "warn" ? "text-amber-600" : "text-text-mute")}>
          {message.value.text}
        </p>
      )}
      <p class="mt-2 text-[10px] text-text-soft">The link carries the runtime’s key. It is used here only, never logged or sent anywhere but that runtime.</p>
    </section>
  );
}
