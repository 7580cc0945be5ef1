import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The page's Latin face is asked for in the document's head: found only through the style sheet at the first
// layout, it arrived after the page had been laid out once with the fallback face and then laid out again.
function preloadLatinFont(): Plugin {
  return {
    name: "quillmark-preload-latin-font",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const face = Object.keys(context.bundle ?? {}).find((file) => /\/inter-latin-wght-normal-[^/]*\.woff2$/.test(file));
        if (!face) throw new Error("The page's Latin font face is missing from the build");
        return [
          {
            tag: "link",
            attrs: { rel: "preload", href: `/${face}`, as: "font", type: "font/woff2", crossorigin: "" },
            injectTo: "head",
          },
        ];
      },
    },
  };
}

const SHARED_COMPONENTS = new URL("./src/components/", import.meta.url).pathname;

// The shared components and icons of the pages go into one file instead of a file each, so that a page's module
// comes with one more file, not twenty, all queued behind one another on the few connections a browser opens.
// The Markdown renderer stays out: only the thread views use it, and it brings its parser along.
function isSharedComponent(id: string): boolean {
  if (id.startsWith(SHARED_COMPONENTS)) return !id.includes("Markdown");
  return /[\\/]node_modules[\\/]lucide-react[\\/]/.test(id);
}

export default defineConfig({
  plugins: [react(), tailwindcss(), preloadLatinFont()],
  build: {
    // The output folder is the caller's: "dist" by default, the build folder's own when the program is built.
    emptyOutDir: true,
    // Everything is served from the program itself; no inline module preload polyfill.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        codeSplitting: { groups: [{ name: "shared", test: isSharedComponent, minShareCount: 2 }] },
      },
    },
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
