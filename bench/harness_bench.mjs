// Command round trips through the test harness from headless Chromium, and the page's shell on the Workbench:
// when the start-up reads have answered, when the route starts and how long after it the page's first read
// leaves, and how many reads go out twice.
import { startHarness } from "../ui/e2e/lib/harness.mjs";
import { launchBrowser } from "../ui/e2e/lib/browser.mjs";

const SHELL_RUNS = 5;
// The mark the page sets when a routed page first renders (src/app/lazyPage.tsx).
const ROUTE_START_MARK = "quillmark:route-start";
// What the page reads before any page: the key restore and the start-up gate.
const START_UP_READS = new Set(["get_credential_store_status", "get_provider_credential", "get_capsule_registry", "get_capsule_status"]);

// Runs in the page before its own scripts: every command the page sends, with when it left and answered.
const recordCommands = () => {
  const send = window.fetch.bind(window);
  window.__sentCommands = [];
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.includes("/__ipc/")) return send(input, init);
    const entry = { name: decodeURIComponent(url.split("/__ipc/")[1]), args: init?.body ?? "{}", sent: performance.now(), answered: null };
    window.__sentCommands.push(entry);
    try {
      return await send(input, init);
    } finally {
      entry.answered = performance.now();
    }
  };
};

const harness = await startHarness();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(harness.url + "/");
  const stats = await page.evaluate(async () => {
    const times = [];
    for (let i = 0; i < 1000; i++) {
      const t = performance.now();
      await window.__QUILLMARK_IPC__.invoke("get_capsule_status", {});
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return { median: times[500], p99: times[990] };
  });
  console.log(
    `harness round trip (get_capsule_status, 1000 calls): median ${stats.median.toFixed(3)} ms, p99 ${stats.p99.toFixed(3)} ms`,
  );

  await page.evaluate(async () => {
    await window.__QUILLMARK_IPC__.invoke("create_capsule", { path: "bench-shell.db", passphrase: "bench shell" });
    await window.__QUILLMARK_IPC__.invoke("create_capsule_entry", { name: "Bench shell", path: "bench-shell.db" });
  });
  await page.addInitScript(recordCommands);
  const gaps = [];
  const shown = [];
  const routeStarts = [];
  const startUpDone = [];
  const firstReadAfterStart = [];
  let sent = 0;
  let repeated = 0;
  for (let i = 0; i < SHELL_RUNS; i++) {
    await page.goto(harness.url + "/");
    await page.locator('nav[aria-label="Model improvement lifecycle"] [data-step="review"]', { hasText: "Inbox clear" }).waitFor();
    const { now, start } = await page.evaluate((mark) => ({ now: performance.now(), start: performance.getEntriesByName(mark).at(-1)?.startTime ?? NaN }), ROUTE_START_MARK);
    shown.push(now);
    routeStarts.push(start);
    // Every command answered and two quiet frames: the effects of the last render have run.
    const commands = await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (;;) {
        const count = window.__sentCommands.length;
        await frame();
        await frame();
        if (window.__sentCommands.length === count && window.__sentCommands.every((entry) => entry.answered !== null)) return window.__sentCommands;
      }
    });
    const status = commands.find((entry) => entry.name === "get_capsule_status");
    const firstPageRead = commands.find((entry) => !START_UP_READS.has(entry.name));
    gaps.push(firstPageRead.sent - status.answered);
    firstReadAfterStart.push(firstPageRead.sent - start);
    startUpDone.push(Math.max(...commands.filter((entry) => START_UP_READS.has(entry.name)).map((entry) => entry.answered)));
    const keys = commands.map((entry) => `${entry.name} ${entry.args}`);
    sent = commands.length;
    repeated = keys.length - new Set(keys).size;
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(
    `Workbench shell on an empty capsule: start-up reads all answered ${median(startUpDone).toFixed(0)} ms after the navigation's start, the route started at ${median(routeStarts).toFixed(0)} ms, its first read ${median(firstReadAfterStart).toFixed(0)} ms after that (${median(gaps).toFixed(0)} ms after the capsule status answered), lifecycle strip loaded ${median(shown).toFixed(0)} ms after the navigation's start (medians of ${SHELL_RUNS}); ${sent} commands sent, ${repeated} of them a repeat`,
  );
} finally {
  await browser.close();
  await harness.stop();
}
