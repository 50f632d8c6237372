import { expect, test } from "vitest";
import { CAMERA_MAX_SIDE, STILL_MAX_SIDE, decodeQrPixels, scaledSize } from "./qrDecode";
import { qrPixels } from "./qrFixture";

const LINK = "http://127.0.0.1:8088/connect#k=kx-abc123&n=studio";

test("a still image is read in both colourings", () => {
  expect(decodeQrPixels(qrPixels(LINK), true)).toBe(LINK);
  expect(decodeQrPixels(qrPixels(LINK, { inverted: true }), true)).toBe(LINK);
});

test("camera frames are read in normal colours only", () => {
  expect(decodeQrPixels(qrPixels(LINK), false)).toBe(LINK);
  expect(decodeQrPixels(qrPixels(LINK, { inverted: true }), false)).toBeNull();
});

test("pixels without a code give nothing", () => {
  const blank = { data: new Uint8ClampedArray(64 * 64 * 4).fill(255), width: 64, height: 64 };
  expect(decodeQrPixels(blank, true)).toBeNull();
});

test("images are scaled down to their limit, never up", () => {
  expect(scaledSize(1920, 1080, CAMERA_MAX_SIDE)).toEqual({ width: 1280, height: 720 });
  expect(scaledSize(800, 600, CAMERA_MAX_SIDE)).toEqual({ width: 800, height: 600 });
  expect(scaledSize(4000, 6400, STILL_MAX_SIDE)).toEqual({ width: 2000, height: 3200 });
});
