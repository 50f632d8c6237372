import { afterAll } from "vitest";

// Preact runs effects after paint through a 35 ms timer. One still pending when a
// test file ends would fire after the DOM globals are gone, so each file waits it out.
const PAINT_FALLBACK_MS = 35;

afterAll(() => new Promise<void>((resolve) => setTimeout(resolve, PAINT_FALLBACK_MS * 2)));
