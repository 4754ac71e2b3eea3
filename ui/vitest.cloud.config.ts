import { fileURLToPath } from "node:url";

import { defineConfig } from "vitest/config";

// The stores against the Firebase emulators (tests/cloud/with-emulators.sh starts them), in Node: the
// SDK's Node build speaks to both emulators directly.
export default defineConfig({
  resolve: { alias: { "@bridge": fileURLToPath(new URL("../app-config/bridge/ulmaren-bridge.js", import.meta.url)) } },
  test: { environment: "node", include: ["tests/cloud/**/*.test.ts"], testTimeout: 60_000, hookTimeout: 60_000 },
});
