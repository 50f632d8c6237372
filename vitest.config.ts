import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: {
    environment: "jsdom",
    include: ["ui/**/*.test.{ts,tsx}", "pages/**/*.test.ts"],
    restoreMocks: true,
    // A worker per core: by default one core is left to the main process, which only waits.
    maxWorkers: availableParallelism(),
    setupFiles: ["ui/foundation/testing/settlePaint.ts", "ui/foundation/testing/layoutRects.ts"],
  },
});
