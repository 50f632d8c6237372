import { useEffect, useState } from "preact/hooks";
import { getRemoteSettings, setStunHost } from "./remoteClient";
import { STUN_HINT, STUN_LABEL, STUN_PLACEHOLDER } from "./remoteText";

/** The STUN setting as stored, read once; `save` stores a new host and reports a refusal. */
export function useStunHost(onFailure: (message: string) => void): { stunHost: string; save: (host: string) => void } {
  const [stunHost, setStored] = useState("");
  useEffect(() => {
    getRemoteSettings()
      .then((settings) => setStored(settings.stunHost))
      .catch((error) => console.error("[ZorneRemote] remote.settings.get failed", error));
  }, []);
  const save = (host: string) => {
    setStunHost(host.trim())
      .then((settings) => setStored(settings.stunHost))
      .catch((error) => onFailure(error instanceof Error && error.message ? error.message : String(error)));
  };
  return { stunHost, save };
}

/** The STUN server's host, stored when the field is left or Enter is pressed; empty: none. */
export function StunField({ stunHost, onSave }: { stunHost: string; onSave: (host: string) => void }) {
  const [text, setText] = useState(stunHost);
  useEffect(() => setText(stunHost), [stunHost]);
  const commit = () => {
    if (text.trim() !== stunHost) onSave(text);
  };
  return (
    <label class="flex flex-col gap-1">
      <span class="font-mono text-[10px] uppercase tracking-widest text-text-soft">{STUN_LABEL}</span>
      <input
        type="text"
        class="rounded-md border border-rule bg-card px-2 py-1 font-mono text-[11px] text-text-default"
        placeholder={STUN_PLACEHOLDER}
        value={text}
        data-testid="remote-stun"
        onInput={(event) => setText((event.target as HTMLInputElement).value)}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === "Enter") commit();
        }}
      />
      <span class="text-[11px] text-text-mute">{STUN_HINT}</span>
    </label>
  );
}
