// Times the dataset integrity report over generated candidates (about 150 words each, 5 % near duplicates) in
// node and in headless Chromium: the whole report, the report after one candidate's split changes (with the
// page's cache), and at 5,000 candidates the all-pairs near-duplicate scan beside the pruned search.
import { readFileSync } from "node:fs";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const root = fileURLToPath(new URL("..", import.meta.url));
const require = createRequire(join(root, "ui", "package.json"));
const ts = require("typescript");
const { chromium } = require("playwright-core");

const source = readFileSync(join(root, "ui/src/improve/integrityReport.ts"), "utf8");
const moduleText = ts.transpileModule(source, {
  compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ES2022 },
}).outputText;

// Runs in node and in the browser alike: it only uses the module object handed in.
function runBench(lib, sizes, naiveAt) {
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const makeCandidates = (count, seed) => {
    let state = seed >>> 0;
    const next = () => {
      state = (state * 1664525 + 1013904223) >>> 0;
      return state / 4294967296;
    };
    const vocabulary = Array.from({ length: 6000 }, (_, i) => `word${i.toString(36)}`);
    // Skewed word choice, as in real text: a few words are common, most are rare.
    const word = () => vocabulary[Math.floor(vocabulary.length * next() * next())];
    const text = (length) => Array.from({ length }, word).join(" ");
    const candidates = [];
    for (let i = 0; i < count; i++) {
      let prompt;
      let response;
      if (i > 0 && next() < 0.05) {
        const original = candidates[Math.floor(next() * candidates.length)];
        const parts = original.response.split(" ");
        parts[Math.floor(next() * parts.length)] = word();
        prompt = original.prompt;
        response = parts.join(" ");
      } else {
        prompt = text(30);
        response = text(120);
      }
      candidates.push({
        id: `run:${i}`,
        source: "run",
        source_id: String(i),
        system: "You are a local assistant.",
        prompt,
        response,
        split: i % 5 === 0 ? "eval" : "train",
        provenance: { run_id: i },
      });
    }
    return candidates;
  };
  const lines = [];
  for (const size of sizes) {
    const candidates = makeCandidates(size, 7);
    const full = [];
    let report;
    for (let r = 0; r < 5; r++) {
      const started = performance.now();
      report = lib.buildIntegrityReport(candidates, lib.createIntegrityCache());
      full.push(performance.now() - started);
    }
    const cache = lib.createIntegrityCache();
    lib.buildIntegrityReport(candidates, cache);
    const change = [];
    let list = candidates;
    for (let r = 0; r < 21; r++) {
      const at = (r * 7919) % size;
      list = list.map((c, i) => (i === at ? { ...c, split: c.split === "train" ? "eval" : "train" } : c));
      const started = performance.now();
      lib.buildIntegrityReport(list, cache);
      change.push(performance.now() - started);
    }
    lines.push(
      `${size} candidates: whole report median ${median(full).toFixed(1)} ms; after one split change median ` +
        `${median(change).toFixed(1)} ms (${report.near_pairs.length} near pairs, ${report.exact_groups.length} exact groups)`,
    );
    if (size === naiveAt) {
      const ids = new Map();
      const sets = candidates.map((c) =>
        Int32Array.from(
          lib.shingleStrings(c.prompt, c.response).map((s) => {
            if (!ids.has(s)) ids.set(s, ids.size);
            return ids.get(s);
          }),
        ).sort(),
      );
      let started = performance.now();
      const pruned = lib.nearPairsPruned(sets);
      const prunedMs = performance.now() - started;
      started = performance.now();
      const naive = lib.nearPairsNaive(sets);
      const naiveMs = performance.now() - started;
      const same = JSON.stringify(pruned) === JSON.stringify(naive);
      lines.push(
        `${size} candidates near-duplicate search: pruned ${prunedMs.toFixed(1)} ms, all-pairs ${naiveMs.toFixed(0)} ms, ` +
          `ratio ${(naiveMs / prunedMs).toFixed(0)}x (same pairs: ${same})`,
      );
    }
  }
  return lines;
}

const sizes = [5000, 20000];
const work = mkdtempSync(join(tmpdir(), "qm-integrity-bench-"));
try {
  const modulePath = join(work, "integrityReport.mjs");
  writeFileSync(modulePath, moduleText);
  const lib = await import(pathToFileURL(modulePath).href);
  console.log(`node ${process.version}`);
  for (const line of runBench(lib, sizes, 5000)) console.log(`  ${line}`);

  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage();
    await page.setContent("<!doctype html><title>bench</title>");
    const exportsLine =
      "\nwindow.__integrity = { buildIntegrityReport, createIntegrityCache, shingleStrings, nearPairsNaive, nearPairsPruned };";
    await page.addScriptTag({ type: "module", content: moduleText + exportsLine });
    await page.waitForFunction(() => window.__integrity !== undefined);
    const version = await page.evaluate(() => navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0] ?? "Chromium");
    const lines = await page.evaluate(
      ([code, benchSizes]) => new Function(`return (${code})`)()(window.__integrity, benchSizes, 5000),
      [runBench.toString(), sizes],
    );
    console.log(version);
    for (const line of lines) console.log(`  ${line}`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
