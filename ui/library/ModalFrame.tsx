// The library's modal frame: a backdrop that closes on a click outside the
// dialog or on Escape, around a dialog box of the given size.

import type { ComponentChildren } from "preact";
import { useCallback } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { useEscapeKey } from "../foundation/useEscapeKey";

export function ModalFrame({ label, testId, boxClass, onClose, children }: { label: string; testId: string; boxClass: string; onClose: () => void; children: ComponentChildren }) {
  const close = useCallback(() => onClose(), [onClose]);
  useEscapeKey(close);
  return (
    <div class="fixed inset-0 z-40 flex items-center justify-center bg-black/40" data-testid={testId} onClick={close}>
      <div class={joinClassNames("flex max-w-[95vw] flex-col rounded-xl border border-rule p-5 shadow-2xl", boxClass)} role="dialog" aria-modal="true" aria-label={label} onClick={(event) => event.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}
