import { fileURLToPath } from "node:url";

import { defineConfig } from "vitest/config";

import { licenceNotices } from "./licence-notices.ts";

const bridge = fileURLToPath(new URL("../app-config/bridge/ulmaren-bridge.js", import.meta.url));

export default defineConfig({
  // Pages are served from the shell's own scheme; relative asset paths work there and in tests.
  base: "./",
  resolve: { alias: { "@bridge": bridge } },
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  // The bundled packages' licences, for the program's third-party notices (scripts/build-ui asks).
  plugins: [licenceNotices(process.env.ULMAREN_UI_NOTICES)],
  build: {
    outDir: process.env.ULMAREN_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every window loads all its modules at once; the preload helper would only add bytes.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    // ctest runs these beside the C++ suites on every core; a page's first language load can then
    // take longer than Vitest's 5-second default without anything being wrong.
    testTimeout: 30_000,
  },
});
