// Command round trips through the test harness from headless Chromium.
import { startHarness } from "../ui/e2e/lib/harness.mjs";
import { launchBrowser } from "../ui/e2e/lib/browser.mjs";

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
} finally {
  await browser.close();
  await harness.stop();
}
