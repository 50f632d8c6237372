// Messages larger than one data-channel frame travel as chunks, either way:
// {"type":"chunk","id","index","count","data"}, index 0 .. count-1 in order,
// whose `data` texts joined are the message's JSON text. Pieces are cut by
// UTF-8 bytes without splitting a character; a whole message is at most
// MAX_MESSAGE_BYTES.

/** The largest frame a data channel carries between the phone and the desktop. */
export const MAX_FRAME_BYTES = 65536;
/** The UTF-8 bytes of one chunk's text; escaped as JSON it stays far below one frame. */
export const CHUNK_PIECE_BYTES = 8 * 1024;
/** The largest message either end joins from its chunks. */
export const MAX_MESSAGE_BYTES = 256 * 1024;

const encoder = new TextEncoder();
export const byteLength = (text: string) => encoder.encode(text).length;

/** Cuts a text into pieces of at most `limit` UTF-8 bytes, never inside a character. */
export function cutPieces(text: string, limit = CHUNK_PIECE_BYTES): string[] {
  const pieces: string[] = [];
  let piece = "";
  let size = 0;
  for (const character of text) {
    const bytes = byteLength(character);
    if (size + bytes > limit) {
      pieces.push(piece);
      piece = "";
      size = 0;
    }
    piece += character;
    size += bytes;
  }
  if (piece || !pieces.length) pieces.push(piece);
  return pieces;
}

/** The frames of one message's text: the text itself when it fits one frame, else its chunks. */
export function frameText(text: string, id: string): string[] {
  if (byteLength(text) <= MAX_FRAME_BYTES) return [text];
  const pieces = cutPieces(text);
  return pieces.map((data, index) => JSON.stringify({ type: "chunk", id, index, count: pieces.length, data }));
}

interface ChunkFields {
  id: unknown;
  index: unknown;
  count: unknown;
  data: unknown;
}

/** Joins the desktop's chunks, one message at a time as the channel is ordered. A broken run is dropped. */
export class ChunkJoiner {
  private id: string | null = null;
  private next = 0;
  private count = 0;
  private text = "";
  private size = 0;

  /** The joined text once the last chunk arrived; null while partial or when the run broke. */
  read(chunk: ChunkFields): string | null {
    const { id, index, count, data } = chunk;
    const whole = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value);
    if (typeof id !== "string" || !whole(index) || !whole(count) || typeof data !== "string" || count < 1 || index < 0 || index >= count) return this.drop();
    if (index === 0) {
      this.id = id;
      this.next = 0;
      this.count = count;
      this.text = "";
      this.size = 0;
    }
    if (this.id !== id || index !== this.next || count !== this.count) return this.drop();
    this.size += byteLength(data);
    if (this.size > MAX_MESSAGE_BYTES) return this.drop();
    this.text += data;
    this.next += 1;
    if (this.next < this.count) return null;
    const text = this.text;
    this.drop();
    return text;
  }

  private drop(): null {
    this.id = null;
    this.text = "";
    this.size = 0;
    return null;
  }
}
