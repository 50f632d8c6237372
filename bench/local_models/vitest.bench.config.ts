import { defineConfig } from "vitest/config";

export default defineConfig({
  test: { environment: "node", include: ["bench/local_models/*.bench.ts"], testTimeout: 600_000 },
});
