// Headless Debian Chromium driven by Playwright, with the page's bridge object posting to the
// harness exactly as the window's bridge behaves: resolve with the answer, reject with the text.
import { chromium } from "playwright-core";
import { mkdirSync, mkdtempSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";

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
  // Progress events come from the harness's long-poll, started with the first listener: the first call
  // (without `after`) says where the feed stands, each later one holds the events after the last number seen.
  const listeners = new Set();
  let polling = false;
  const poll = async () => {
    let after = null;
    while (listeners.size > 0) {
      let batch;
      try {
        const response = await fetch(after === null ? "/__events" : `/__events?after=${after}`);
        batch = await response.json();
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 500));
        continue;
      }
      const fresh = after === null ? [] : batch.events;
      after = batch.seq;
      for (const event of fresh) {
        for (const entry of [...listeners]) {
          try {
            entry.callback(Object.freeze({ ...event }));
          } catch (e) {
            queueMicrotask(() => {
              throw e;
            });
          }
        }
      }
    }
    polling = false;
  };
  const listen = (callback) => {
    if (typeof callback !== "function") throw new TypeError("listen takes a function");
    const entry = { callback };
    listeners.add(entry);
    if (!polling) {
      polling = true;
      poll();
    }
    return () => {
      listeners.delete(entry);
    };
  };
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: Object.freeze({ invoke, listen }) });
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

/**
 * Sends the downloads of `page`'s browser into a fresh temporary folder through the DevTools
 * protocol and reports each finished one. Opt-in: a browser without it keeps its defaults.
 * Answers { dir, next({ timeout }) -> { path, suggestedFilename, url }, finished(), close() }:
 * `next` waits for the next finished download not yet taken (in the order they finish); each is
 * saved as `<dir>/<n>/<suggested file name>`, so equal names never collide.
 */
export async function trackDownloads(page) {
  const dir = mkdtempSync(join(tmpdir(), "qm-downloads-"));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: dir, eventsEnabled: true });
  const begun = new Map();
  const done = [];
  const waiting = [];
  let taken = 0;
  const deliver = () => {
    while (waiting.length && taken < done.length) waiting.shift().resolve(done[taken++]);
  };
  cdp.on("Browser.downloadWillBegin", (e) => begun.set(e.guid, e));
  cdp.on("Browser.downloadProgress", (e) => {
    if (e.state !== "completed" && e.state !== "canceled") return;
    const info = begun.get(e.guid) ?? { url: null, suggestedFilename: e.guid };
    if (e.state === "canceled") {
      done.push({ canceled: true, url: info.url, suggestedFilename: info.suggestedFilename });
    } else {
      const folder = join(dir, String(done.length + 1));
      mkdirSync(folder);
      const path = join(folder, basename(info.suggestedFilename) || "download");
      renameSync(join(dir, e.guid), path);
      done.push({ path, suggestedFilename: info.suggestedFilename, url: info.url });
    }
    deliver();
  });
  return {
    dir,
    finished: () => [...done],
    next({ timeout = 15000 } = {}) {
      return new Promise((resolve, reject) => {
        const entry = { resolve };
        const timer = setTimeout(() => {
          waiting.splice(waiting.indexOf(entry), 1);
          reject(new Error("timed out waiting for a download"));
        }, timeout);
        entry.resolve = (value) => {
          clearTimeout(timer);
          if (value.canceled) reject(new Error(`download canceled: ${value.suggestedFilename}`));
          else resolve(value);
        };
        waiting.push(entry);
        deliver();
      });
    },
    async close() {
      await cdp.detach().catch(() => {});
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
