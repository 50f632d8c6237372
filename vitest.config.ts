import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: {
    environment: "jsdom",
    include: ["ui/**/*.test.{ts,tsx}", "pages/**/*.test.ts"],
    restoreMocks: true,
    setupFiles: ["ui/foundation/testing/settlePaint.ts", "ui/foundation/testing/layoutRects.ts"],
  },
});
