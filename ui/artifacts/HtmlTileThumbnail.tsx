import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { scriptFreeDocument } from "./htmlContent";
import { PreviewFrame } from "./previewFrame";

/** The miniature's page size, scaled down to the tile's width. */
export const THUMB_WIDTH = 1280;
export const THUMB_HEIGHT = 1700;
/** How near the visible area a tile must come before its frame is made. */
const NEAR_MARGIN = "800px";

/** A scaled, script-free live miniature of the HTML, made once the tile comes near the visible area. */
export function HtmlTileThumbnail({ html, idHint }: { html: string; idHint: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  const [scale, setScale] = useState(0.15);
  const doc = useMemo(() => scriptFreeDocument(html), [html]);

  useEffect(() => {
    const element = box.current;
    if (near || !element) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { rootMargin: NEAR_MARGIN },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [near]);

  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const measure = () => element.clientWidth > 0 && setScale(element.clientWidth / THUMB_WIDTH);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  return (
    <div ref={box} class="absolute inset-0 overflow-hidden bg-white" data-testid="html-thumbnail">
      {near ? (
        <PreviewFrame
          title={`Preview ${idHint}`}
          sandbox=""
          html={doc}
          scrolling="no"
          referrerpolicy="no-referrer"
          loading="lazy"
          tabIndex={-1}
          style={{
            width: `${THUMB_WIDTH}px`,
            height: `${THUMB_HEIGHT}px`,
            border: 0,
            pointerEvents: "none",
            transform: `scale(${scale})`,
            transformOrigin: "0 0",
          }}
        />
      ) : (
        <span class="flex h-full items-center justify-center font-mono text-[10px] uppercase text-text-soft">html</span>
      )}
    </div>
  );
}
