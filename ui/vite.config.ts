import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    // The output folder is the caller's: "dist" by default, the build folder's own when the program is built.
    emptyOutDir: true,
    // Everything is served from the program itself; no inline module preload polyfill.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // jsdom start-up alone can take seconds on a loaded 2-core machine; a test still fails on a real hang.
    testTimeout: 20000,
    // One document per worker instead of one per file: setting up a fresh one took most of the run
    // (two thirds of its CPU on 2 cores). tests/setup.ts clears what a file leaves behind.
    isolate: false,
  },
});
