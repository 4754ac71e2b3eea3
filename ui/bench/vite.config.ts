// Builds the benchmark page with the front-end's own settings.
import { fileURLToPath } from "node:url";

import { defineConfig, mergeConfig } from "vite";

import base from "../vite.config.ts";

export default mergeConfig(base, defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  build: { rollupOptions: { input: fileURLToPath(new URL("translation-view.html", import.meta.url)) } },
}));
