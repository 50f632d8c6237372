// @vitest-environment node
import { expect, test } from "vitest";
import { Sha256 } from "./sha256";

test("the digest fed in uneven pieces equals the platform's digest of the whole, at every padding boundary", async () => {
  for (const length of [0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 70_001]) {
    const bytes = new Uint8Array(length).map((_, i) => (i * 131 + 7) % 256);
    const hash = new Sha256();
    for (let at = 0, step = 1; at < length; at += step, step = (step * 7) % 97 + 1) hash.update(bytes.subarray(at, at + step));
    const expected = [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))].map((b) => b.toString(16).padStart(2, "0")).join("");
    expect(hash.hex(), `${length} bytes`).toBe(expected);
  }
});
