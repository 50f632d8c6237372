// The pairing QR code's pixels: encoded by the `qrcode` library, laid out on a
// square canvas with a quiet margin, in the panel's two colours.

import QRCode from "qrcode";

export const QR_CANVAS_SIZE = 240;
export const QR_MARGIN = 1;
export const QR_DARK = "#141311";
export const QR_LIGHT = "#fbf8f0";

function rgb(hex: string): [number, number, number] {
  return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)];
}

/** RGBA pixels of `text` as a QR code, `size` × `size`; throws when the text cannot be encoded. */
export function qrPixels(text: string, size: number = QR_CANVAS_SIZE): Uint8ClampedArray {
  const modules = QRCode.create(text, { errorCorrectionLevel: "M" }).modules;
  const count = modules.size + QR_MARGIN * 2;
  const dark = rgb(QR_DARK);
  const light = rgb(QR_LIGHT);
  const pixels = new Uint8ClampedArray(size * size * 4);
  for (let y = 0; y < size; y++) {
    const row = Math.floor((y * count) / size) - QR_MARGIN;
    for (let x = 0; x < size; x++) {
      const col = Math.floor((x * count) / size) - QR_MARGIN;
      const on = row >= 0 && col >= 0 && row < modules.size && col < modules.size && modules.get(row, col) === 1;
      const colour = on ? dark : light;
      const at = (y * size + x) * 4;
      pixels[at] = colour[0];
      pixels[at + 1] = colour[1];
      pixels[at + 2] = colour[2];
      pixels[at + 3] = 255;
    }
  }
  return pixels;
}

/** Draws the code onto the canvas; throws when it cannot (no 2D context, text too long). */
export function drawQr(canvas: HTMLCanvasElement, text: string): void {
  canvas.width = QR_CANVAS_SIZE;
  canvas.height = QR_CANVAS_SIZE;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2D canvas context");
  const image = context.createImageData(QR_CANVAS_SIZE, QR_CANVAS_SIZE);
  image.data.set(qrPixels(text));
  context.putImageData(image, 0, 0);
}
