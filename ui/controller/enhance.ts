// The one enhance request waiting for the desktop's answer. A new request
// fails the pending one with "superseded"; a request still pending 20,000 ms
// after it was sent fails with "Enhance timed out.".

export const ENHANCE_TIMEOUT_MS = 20_000;

/** Sends the enhance message; true when sent, else the reason it was not. */
export type SendEnhance = (prompt: string) => true | string;

interface Pending {
  resolve: (text: string) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class EnhanceRequests {
  private pending: Pending | null = null;

  constructor(private readonly send: SendEnhance) {}

  get waiting(): boolean {
    return this.pending !== null;
  }

  request(prompt: string): Promise<string> {
    this.fail("superseded");
    return new Promise<string>((resolve, reject) => {
      const sent = this.send(prompt);
      if (sent !== true) {
        reject(new Error(sent));
        return;
      }
      const entry: Pending = {
        resolve,
        reject,
        timer: setTimeout(() => {
          if (this.pending === entry) this.fail("Enhance timed out.");
        }, ENHANCE_TIMEOUT_MS),
      };
      this.pending = entry;
    });
  }

  succeed(text: string): void {
    const entry = this.take();
    entry?.resolve(text);
  }

  fail(reason: string): void {
    const entry = this.take();
    entry?.reject(new Error(reason));
  }

  private take(): Pending | null {
    const entry = this.pending;
    this.pending = null;
    if (entry) clearTimeout(entry.timer);
    return entry;
  }
}
