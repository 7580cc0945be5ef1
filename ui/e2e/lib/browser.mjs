// Headless Debian Chromium driven by Playwright, with the page's bridge object posting to the
// harness exactly as the window's bridge behaves: resolve with the answer, reject with the text.
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export const bridgeInitScript = () => {
  const invoke = async (name, args) => {
    const response = await fetch(`/__ipc/${encodeURIComponent(name)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const body = await response.json();
    if (response.ok) return body;
    throw typeof body === "string" ? body : JSON.stringify(body);
  };
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: Object.freeze({ invoke }) });
};

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "qm-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1280, height: 800 },
  });
  await context.addInitScript(bridgeInitScript);
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      const problems = [];
      page.on("console", (msg) => {
        // A rejected command is an HTTP 400 from the harness, which the browser also logs.
        if (msg.type() !== "error" || msg.location().url.includes("/__ipc/")) return;
        problems.push(msg.text());
      });
      page.on("pageerror", (err) => problems.push(String(err)));
      page.problems = problems;
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
