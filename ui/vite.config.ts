import { relative } from "node:path";
import { fileURLToPath } from "node:url";
import { build, defineConfig, type Plugin, type Rolldown } from "vite";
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

const SOURCE_ROOT = fileURLToPath(new URL("./src/", import.meta.url));
const START_READS_MODULE = fileURLToPath(new URL("./src/app/startReads.ts", import.meta.url));
const START_READS_ENTRY = "virtual:quillmark-start-reads";

// The files of each page module that the entry has not loaded already, by the module's path under src/ without
// extension: its own chunk first, then the chunks it imports, as the build's own preloading would ask for them.
function pageFiles(bundle: Rolldown.OutputBundle): Record<string, string[]> {
  const chunks = new Map<string, Rolldown.OutputChunk>();
  for (const output of Object.values(bundle)) if (output.type === "chunk") chunks.set(output.fileName, output);
  const closure = (fileName: string, into: Set<string>) => {
    if (into.has(fileName)) return into;
    into.add(fileName);
    for (const imported of chunks.get(fileName)?.imports ?? []) closure(imported, into);
    return into;
  };
  const loadedByEntry = new Set<string>();
  for (const chunk of chunks.values()) if (chunk.isEntry) closure(chunk.fileName, loadedByEntry);
  const files: Record<string, string[]> = {};
  for (const chunk of chunks.values()) {
    if (!chunk.isDynamicEntry || !chunk.facadeModuleId?.startsWith(SOURCE_ROOT)) continue;
    const name = relative(SOURCE_ROOT, chunk.facadeModuleId).replace(/\.tsx?$/, "");
    files[name] = [...closure(chunk.fileName, new Set())].filter((file) => !loadedByEntry.has(file)).map((file) => `/${file}`);
  }
  return files;
}

// The head's script: src/app/startReads.ts and what it imports, in one classic script that runs before the page's
// module has arrived, with the files of every page module written in.
async function startReadsScript(files: Record<string, string[]>): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: "warn",
    publicDir: false,
    plugins: [
      {
        name: "quillmark-start-reads-entry",
        resolveId: (id) => (id === START_READS_ENTRY ? id : null),
        load: (id) =>
          id === START_READS_ENTRY
            ? `import { sendStartReads } from ${JSON.stringify(START_READS_MODULE)};\nsendStartReads(location.pathname, ${JSON.stringify(files)}, location.search);\n`
            : null,
      },
    ],
    build: {
      write: false,
      copyPublicDir: false,
      modulePreload: false,
      rolldownOptions: { input: START_READS_ENTRY, output: { format: "iife" } },
    },
  });
  const chunk = (Array.isArray(output) ? output : [output as Rolldown.RolldownOutput])
    .flatMap((result) => result.output)
    .find((file): file is Rolldown.OutputChunk => file.type === "chunk");
  if (!chunk) throw new Error("The head's start-up script was not built");
  return chunk.code;
}

// The head's script is written by the build, which knows the page modules' files; the dev server serves it
// without them (the pages then fetch their modules themselves).
function headStartReads(): Plugin {
  return {
    name: "quillmark-head-start-reads",
    configureServer(server) {
      server.middlewares.use("/start-reads.js", (_request, response, next) => {
        startReadsScript({}).then((code) => {
          response.setHeader("Content-Type", "text/javascript");
          response.end(code);
        }, next);
      });
    },
    async generateBundle(_options, bundle) {
      if (this.environment.config.command !== "build") return;
      this.emitFile({ type: "asset", fileName: "start-reads.js", source: await startReadsScript(pageFiles(bundle)) });
    },
  };
}

const SHARED_COMPONENTS = new URL("./src/components/", import.meta.url).pathname;
const SHARED_HOOKS = new URL("./src/hooks/", import.meta.url).pathname;

// The shared components, hooks and icons of the pages go into one file instead of a file each, so that a page's
// module comes with one more file, not twenty, all queued behind one another on the few connections a browser
// opens.
// The Markdown renderer stays out: only the thread views use it, and it brings its parser along. So do the side
// list, its edits and its import dialog, which only the Library and Projects show.
function isSharedComponent(id: string): boolean {
  if (id.startsWith(SHARED_HOOKS)) return true;
  if (id.startsWith(SHARED_COMPONENTS)) return !/Markdown|CollectionSidebar|useCollectionEdits|ImportExportDialog/.test(id);
  return /[\\/]node_modules[\\/]lucide-react[\\/]/.test(id);
}

export default defineConfig({
  plugins: [react(), tailwindcss(), preloadLatinFont(), headStartReads()],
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
