// The small script the HTML viewer puts into a previewed document so the user
// can point at an element, and the checks on what the frame sends back. The
// frame is sandboxed without the page's origin and has no channel access: it
// can only post window messages, and each one is checked against the frame's
// window, the nonce of this opening of the viewer and the expected shape.

export const BRIDGE_READY = "BRIDGE_READY";
export const ELEMENT_SELECTED = "ELEMENT_SELECTED";
export const SET_REFINE_MODE = "SET_REFINE_MODE";

/** Longest selector and markup the viewer takes from the frame. */
export const MAX_SELECTOR_LENGTH = 4096;
export const MAX_OUTER_HTML_LENGTH = 200_000;

export type FrameMessage = { type: "BRIDGE_READY" } | { type: "ELEMENT_SELECTED"; selector: string; outerHTML: string };

/** A nonce for one opening of the viewer. */
export function newBridgeNonce(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** The CSS selector of an element: its id, "body", or nth-of-type steps from below the root element. */
export function elementSelector(element: Element): string {
  if (element.id) return "#" + element.id;
  const root = element.ownerDocument.documentElement;
  if (element === element.ownerDocument.body) return "body";
  const steps: string[] = [];
  for (let node: Element | null = element; node && node !== root; node = node.parentElement) {
    let index = 1;
    for (let sibling = node.previousElementSibling; sibling; sibling = sibling.previousElementSibling)
      if (sibling.tagName === node.tagName) index += 1;
    steps.unshift(node.tagName.toLowerCase() + ":nth-of-type(" + index + ")");
  }
  return steps.join(" > ");
}

/**
 * Runs inside the frame. Self-contained: it is written into the document as text, with the selector
 * function and the nonce as arguments.
 */
export function bridgeMain(win: Window, nonce: string, selectorOf: (element: Element) => string): void {
  const flags = win as unknown as { __REFINE_MODE__?: boolean; __KZ_BRIDGE_INSTALLED__?: boolean };
  if (flags.__REFINE_MODE__ === undefined) flags.__REFINE_MODE__ = false;
  if (flags.__KZ_BRIDGE_INSTALLED__) return;
  flags.__KZ_BRIDGE_INSTALLED__ = true;
  const doc = win.document;
  const post = (message: Record<string, unknown>) => {
    try {
      win.parent.postMessage(Object.assign({ nonce }, message), "*");
    } catch {
      // The viewer may be gone; nothing to tell.
    }
  };
  const overlay = (color: string, tint: string, layer: string, transition: boolean) => {
    const box = doc.createElement("div");
    box.style.cssText =
      "position:fixed;pointer-events:none;display:none;box-sizing:border-box;border:2px solid " +
      color + ";background:" + tint + ";z-index:" + layer + (transition ? ";transition:all 0.08s ease" : "");
    doc.documentElement.appendChild(box);
    return box;
  };
  const place = (box: HTMLElement, element: Element) => {
    const rect = element.getBoundingClientRect();
    box.style.display = "block";
    box.style.left = rect.left + "px";
    box.style.top = rect.top + "px";
    box.style.width = rect.width + "px";
    box.style.height = rect.height + "px";
  };
  const setUp = () => {
    const hover = overlay("#6366f1", "rgba(99,102,241,0.1)", "2147483646", true);
    const chosen = overlay("#14b8a6", "rgba(20,184,166,0.18)", "2147483647", false);
    const ElementOfFrame = (win as unknown as { Element: typeof Element }).Element;
    const ours = (target: EventTarget | null): Element | null =>
      target instanceof ElementOfFrame && target !== hover && target !== chosen ? target : null;
    doc.addEventListener(
      "mouseover",
      (event) => {
        const element = flags.__REFINE_MODE__ ? ours(event.target) : null;
        if (element) place(hover, element);
      },
      true,
    );
    doc.addEventListener(
      "click",
      (event) => {
        if (!flags.__REFINE_MODE__) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        const element = ours(event.target);
        if (!element) return;
        place(chosen, element);
        post({ type: "ELEMENT_SELECTED", selector: selectorOf(element), outerHTML: element.outerHTML || "" });
      },
      true,
    );
    doc.addEventListener(
      "mousedown",
      (event) => {
        if (!flags.__REFINE_MODE__) return;
        event.preventDefault();
        event.stopImmediatePropagation();
      },
      true,
    );
    win.addEventListener("message", (event) => {
      const data = event.data as { type?: unknown; enabled?: unknown } | null;
      if (event.source !== win.parent || !data || data.type !== "SET_REFINE_MODE") return;
      flags.__REFINE_MODE__ = data.enabled === true;
      if (!flags.__REFINE_MODE__) {
        hover.style.display = "none";
        chosen.style.display = "none";
      }
      post({ type: "BRIDGE_READY" });
    });
    post({ type: "BRIDGE_READY" });
  };
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", setUp);
  else setUp();
}

function scriptText(nonce: string): string {
  // The script ends at the first "</script"; neither function's text nor the hex nonce contains it.
  return `(${bridgeMain.toString()})(window, ${JSON.stringify(nonce)}, ${elementSelector.toString()});`;
}

/** The document with the bridge script before the first "</body>", or at the end without one. */
export function previewDocument(html: string, nonce: string): string {
  const script = `<script>${scriptText(nonce)}</script>`;
  const at = html.indexOf("</body>");
  return at < 0 ? html + script : html.slice(0, at) + script + html.slice(at);
}

/** The frame's message when it is well formed and carries the nonce; anything else is null. */
export function parseFrameMessage(data: unknown, nonce: string): FrameMessage | null {
  if (!data || typeof data !== "object") return null;
  const message = data as Record<string, unknown>;
  if (message.nonce !== nonce) return null;
  if (message.type === BRIDGE_READY) return { type: BRIDGE_READY };
  if (message.type !== ELEMENT_SELECTED) return null;
  const { selector, outerHTML } = message;
  if (typeof selector !== "string" || typeof outerHTML !== "string") return null;
  if (!selector || selector.length > MAX_SELECTOR_LENGTH || outerHTML.length > MAX_OUTER_HTML_LENGTH) return null;
  return { type: ELEMENT_SELECTED, selector, outerHTML };
}
