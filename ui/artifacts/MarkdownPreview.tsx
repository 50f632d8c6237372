import { useMemo } from "preact/hooks";
import { renderMarkdown } from "./markdownRender";

/** A Markdown (or any non-HTML text) artifact rendered as safe markup. */
export function MarkdownPreview({ source }: { source: string }) {
  const markup = useMemo(() => renderMarkdown(source), [source]);
  return (
    <div
      class="kz-markdown h-full overflow-y-auto rounded-md border border-rule bg-card p-4 text-sm leading-relaxed text-text-default"
      data-testid="markdown-preview"
      dangerouslySetInnerHTML={{ __html: markup }}
    />
  );
}
