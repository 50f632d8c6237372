// QR codes read from pixels with jsQR (this web view has no barcode detector):
// the scaling of a frame or still before decoding, and the decoding of camera
// frames (normal colours only) and still images (normal and inverted).

import jsQR from "jsqr";

/** Camera frames are scaled so that their longer side is at most this many pixels. */
export const CAMERA_MAX_SIDE = 1280;
/** Still images are scaled to at most this many pixels on their longer side. */
export const STILL_MAX_SIDE = 3200;

/** The size an image is decoded at: its longer side at most `maxSide`, never enlarged. */
export function scaledSize(width: number, height: number, maxSide: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= maxSide || longer === 0) return { width, height };
  const factor = maxSide / longer;
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** The text of the QR code in the pixels, or null when none is found. */
export function decodeQrPixels(pixels: Pixels, still: boolean): string | null {
  const found = jsQR(pixels.data, pixels.width, pixels.height, { inversionAttempts: still ? "attemptBoth" : "dontInvert" });
  return found ? found.data : null;
}

/** Draws a source (a video frame or a decoded image) scaled into a canvas and reads its pixels. */
export function pixelsOf(source: CanvasImageSource, width: number, height: number, maxSide: number): Pixels | null {
  const size = scaledSize(width, height, maxSide);
  if (size.width === 0 || size.height === 0) return null;
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(source, 0, 0, size.width, size.height);
  const image = context.getImageData(0, 0, size.width, size.height);
  return { data: image.data, width: size.width, height: size.height };
}

export class UnreadableImageError extends Error {
  override readonly name = "UnreadableImageError";
}

/** Decodes an image file's pixels; throws UnreadableImageError when it cannot be read. */
export async function imagePixels(file: Blob): Promise<Pixels> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new UnreadableImageError("That image could not be read.");
  }
  try {
    const pixels = pixelsOf(bitmap, bitmap.width, bitmap.height, STILL_MAX_SIDE);
    if (!pixels) throw new UnreadableImageError("That image could not be read.");
    return pixels;
  } finally {
    bitmap.close();
  }
}
