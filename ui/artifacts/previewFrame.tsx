// The frames that show artifact HTML. Each document is opened through the core
// under an address of its own ("zornes://preview/<id>") and the frame loads it
// from there: such a document is governed by its own policy, which lets it load
// the stylesheets, scripts, fonts and images its page names, where an inline
// frame document would inherit this page's policy. The frame stays sandboxed
// without this page's origin, and the shell hands the page channels to this
// page alone. An address is closed once its frame shows another document or
// goes, so the core keeps only what is on screen.

import type { JSX, Ref } from "preact";
import { useEffect, useState } from "preact/hooks";
import { core } from "../foundation/native";

/** What a preview frame shows: its document's address once opened, or why it could not be. */
export interface PreviewAddress {
  url: string | null;
  error: string | null;
}

export async function openPreview(html: string): Promise<string> {
  const { url } = await core<{ url: string }>("previews.open", { html });
  return url;
}

export function closePreview(url: string): void {
  core("previews.close", { url }).catch((error) => console.warn("[preview] closing a preview document failed", error));
}

function reason(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Opens `html` as a preview document while it is shown, and closes it when it changes or the caller goes. */
export function usePreviewAddress(html: string): PreviewAddress {
  const [shown, setShown] = useState<PreviewAddress>({ url: null, error: null });
  useEffect(() => {
    let live = true;
    let opened: string | null = null;
    openPreview(html).then(
      (url) => {
        if (!live) return closePreview(url);
        opened = url;
        setShown({ url, error: null });
      },
      (error) => live && setShown({ url: null, error: reason(error) }),
    );
    return () => {
      live = false;
      if (opened) closePreview(opened);
    };
  }, [html]);
  return shown;
}

export type PreviewFrameProps = Omit<JSX.IntrinsicElements["iframe"], "src" | "srcdoc" | "ref"> & {
  html: string;
  /** The frame's sandbox; never with `allow-same-origin`. */
  sandbox: string;
  frameRef?: Ref<HTMLIFrameElement>;
};

/** A sandboxed frame showing `html` as a document of its own; the reason in its place when it cannot. */
export function PreviewFrame({ html, frameRef, ...frame }: PreviewFrameProps) {
  const { url, error } = usePreviewAddress(html);
  if (error)
    return (
      <div role="alert" class={frame.class as string | undefined} data-testid="preview-error">
        <p class="p-3 text-xs text-red-700">{"Preview unavailable: " + error}</p>
      </div>
    );
  return <iframe ref={frameRef} {...frame} src={url ?? undefined} />;
}
