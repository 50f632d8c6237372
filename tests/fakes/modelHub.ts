// A model hub on loopback HTTP for tests: it serves a repository's file listing
// (path, size, Git blob hash, and SHA-256 for large files, as the hub's tree
// API does) and the files under "/<repo>/resolve/main/<path>", honouring
// "Range: bytes=N-". Faults are set per test: drop the connection once after
// some bytes of a file, end an answer early once (a short body that looks
// complete), send bytes past the file's end, answer a resumed request from
// the file's start, send a file's bytes damaged, or hold a file's body until
// released.

import { createHash } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface HubFault {
  /** Drop the connection once after this many bytes of the file. */
  cutAfter?: number;
  /** Send the file with one byte changed, this many times. */
  corruptTimes?: number;
  /** Send the first bytes, then hold the rest until `release()`. */
  holdAfter?: number;
  /** Once, end the answer cleanly after this many bytes, its Content-Length saying so. */
  endAfter?: number;
  /** Send this many bytes of junk after the file's end. */
  trailing?: number;
  /** Answer a range request with 206 and the whole file, its Content-Range starting at 0. */
  rangeFromZero?: boolean;
}

export interface FakeModelHub {
  address: string;
  /** Repositories: repo → path → bytes. */
  repos: Map<string, Map<string, Uint8Array>>;
  faults: Map<string, HubFault>;
  /** Every file request: path and its Range header. */
  requests: Array<{ url: string; range: string | undefined }>;
  release(): void;
  close(): Promise<void>;
}

const LARGE = 256;

function gitBlobHash(bytes: Uint8Array): string {
  return createHash("sha1").update(`blob ${bytes.byteLength}\0`).update(bytes).digest("hex");
}

function listing(files: Map<string, Uint8Array>): unknown[] {
  return [...files].map(([path, bytes]) => {
    const entry: Record<string, unknown> = { type: "file", path, size: bytes.byteLength, oid: gitBlobHash(bytes) };
    if (bytes.byteLength >= LARGE || path.endsWith(".onnx")) {
      entry.lfs = { oid: createHash("sha256").update(bytes).digest("hex"), size: bytes.byteLength, pointerSize: 134 };
      entry.size = 134;
    }
    return entry;
  });
}

export async function startFakeModelHub(log?: (line: string) => void): Promise<FakeModelHub> {
  const repos = new Map<string, Map<string, Uint8Array>>();
  const faults = new Map<string, HubFault>();
  const requests: FakeModelHub["requests"] = [];
  let releases: Array<() => void> = [];

  function serveFile(request: IncomingMessage, response: ServerResponse, key: string, bytes: Uint8Array): void {
    const range = request.headers.range;
    requests.push({ url: key, range });
    log?.(`GET ${key}${range ? ` ${range}` : ""}`);
    const fault = faults.get(key) ?? {};
    const start = range && !fault.rangeFromZero ? Number(/bytes=(\d+)-/.exec(range)?.[1] ?? 0) : 0;
    let body = bytes.subarray(start);
    if (fault.endAfter !== undefined && fault.endAfter > start) {
      body = body.subarray(0, fault.endAfter - start);
      delete fault.endAfter;
    }
    if (fault.trailing) {
      const longer = new Uint8Array(body.byteLength + fault.trailing).fill(7);
      longer.set(body);
      body = longer;
    }
    if (fault.corruptTimes && fault.corruptTimes > 0) {
      fault.corruptTimes -= 1;
      body = Uint8Array.from(body);
      body[body.length - 1] = (body[body.length - 1]! + 1) % 256;
    }
    const headers: Record<string, string> = { "content-length": String(body.byteLength), "accept-ranges": "bytes" };
    if (range) headers["content-range"] = `bytes ${start}-${bytes.byteLength - 1}/${bytes.byteLength}`;
    response.writeHead(range ? 206 : 200, headers);
    if (fault.cutAfter !== undefined && fault.cutAfter > start) {
      const cut = fault.cutAfter - start;
      delete fault.cutAfter;
      response.write(body.subarray(0, cut), () => response.destroy());
      return;
    }
    if (fault.holdAfter !== undefined) {
      const held = fault.holdAfter;
      delete fault.holdAfter;
      response.write(body.subarray(0, held));
      releases.push(() => response.end(body.subarray(held)));
      return;
    }
    response.end(body);
  }

  const server: Server = createServer((request, response) => {
    // The hub answers pages of any origin, range requests included.
    response.setHeader("access-control-allow-origin", "*");
    response.setHeader("access-control-expose-headers", "content-length, content-range, accept-ranges");
    if (request.method === "OPTIONS") {
      response.writeHead(204, { "access-control-allow-headers": "range, content-type", "access-control-allow-methods": "GET, HEAD, OPTIONS" });
      return void response.end();
    }
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    const tree = /^\/api\/models\/(.+)\/tree\/main$/.exec(url.pathname);
    if (tree) {
      const files = repos.get(decodeURIComponent(tree[1]!));
      if (!files) return void response.writeHead(404).end();
      const body = JSON.stringify(listing(files));
      return void response.writeHead(200, { "content-type": "application/json" }).end(body);
    }
    const file = /^\/(.+?)\/resolve\/main\/(.+)$/.exec(url.pathname);
    const files = file ? repos.get(decodeURIComponent(file[1]!)) : undefined;
    const bytes = file ? files?.get(decodeURIComponent(file[2]!)) : undefined;
    if (!file || !bytes) return void response.writeHead(404).end();
    serveFile(request, response, `${file[1]}/${file[2]}`, bytes);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    address: `http://127.0.0.1:${port}`,
    repos,
    faults,
    requests,
    release() {
      const waiting = releases;
      releases = [];
      for (const release of waiting) release();
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
