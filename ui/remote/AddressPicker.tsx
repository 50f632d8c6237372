import { useEffect, useState } from "preact/hooks";
import { getRemoteAddresses, chooseRemoteAddress } from "./remoteClient";
import { ADDRESS_LABEL, choiceText, vpnWarning } from "./remoteText";
import type { LanChoice, RemoteServerStatus } from "./types";

/**
 * The machine's addresses, one of which the QR code carries: a picker when there are several, and a
 * warning while the chosen one is a VPN's. Read again for each new server.
 */
export function AddressPicker({ server, onFailure }: { server: RemoteServerStatus; onFailure: (message: string) => void }) {
  const [choices, setChoices] = useState<LanChoice[]>([]);
  useEffect(() => {
    getRemoteAddresses()
      .then(setChoices)
      .catch((error) => console.error("[ZorneRemote] remote.addresses failed", error));
  }, [server.port]);
  const current = choices.find((choice) => choice.address === server.lan_ip);
  const choose = (address: string) => {
    chooseRemoteAddress(address).catch((error) => onFailure(error instanceof Error && error.message ? error.message : String(error)));
  };
  return (
    <>
      {choices.length > 1 && (
        <label class="flex flex-col gap-1">
          <span class="font-mono text-[10px] uppercase tracking-widest text-text-soft">{ADDRESS_LABEL}</span>
          <select
            class="rounded-md border border-rule bg-card px-2 py-1 font-mono text-[11px] text-text-default"
            value={server.lan_ip}
            data-testid="remote-address"
            onChange={(event) => choose((event.target as HTMLSelectElement).value)}
          >
            {choices.map((choice) => (
              <option key={choice.address} value={choice.address}>
                {choiceText(choice)}
              </option>
            ))}
          </select>
        </label>
      )}
      {current?.vpn && (
        <p class="text-[11px] text-amber-700 dark:text-amber-300" data-testid="remote-vpn-warning">
          {vpnWarning(current.interface)}
        </p>
      )}
    </>
  );
}
