import jsQR from "jsqr";
import { expect, test } from "vitest";
import { QR_CANVAS_SIZE, qrPixels } from "./qrImage";

test("the drawn code reads back as the controller address, token and all", () => {
  const cases = [
    "http://192.168.1.20:41234/controller?token=" + "ab12".repeat(16),
    "http://10.0.0.5:5/controller?token=" + "0".repeat(64),
  ];
  for (const url of cases) {
    const pixels = qrPixels(url);
    expect(pixels.length).toBe(QR_CANVAS_SIZE * QR_CANVAS_SIZE * 4);
    const read = jsQR(pixels, QR_CANVAS_SIZE, QR_CANVAS_SIZE);
    expect(read?.data).toBe(url);
  }
});

test("a text too long for any QR code throws instead of drawing a wrong code", () => {
  expect(() => qrPixels("x".repeat(8000))).toThrow();
});
