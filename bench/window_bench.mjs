// Figures of the real window: process start to first render, time to the first screen the user
// sees, and command round trips through the real bridge.
import { startDriver } from "../ui/e2e/lib/window.mjs";

const driver = await startDriver();
try {
  const starts = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const session = await driver.open();
    await session.waitFor("return document.getElementById('root')?.childElementCount > 0");
    const firstRender = performance.now() - t0;
    // The first screen past the loading text: onboarding for a new user.
    await session.waitFor(
      "const t = document.body.innerText; return t.length > 0 && !t.includes('Loading capsules');",
    );
    const firstScreen = performance.now() - t0;
    starts.push({ firstRender, firstScreen });
    if (i === 0) {
      const stats = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        (async () => {
          const times = [];
          for (let i = 0; i < 1000; i++) {
            const t = performance.now();
            await window.__QUILLMARK_IPC__.invoke("get_capsule_status", {});
            times.push(performance.now() - t);
          }
          times.sort((a, b) => a - b);
          done({ median: times[500], p99: times[990] });
        })();`);
      console.log(
        `bridge round trip (get_capsule_status, 1000 calls): median ${stats.median.toFixed(3)} ms, p99 ${stats.p99.toFixed(3)} ms`,
      );
    }
    await session.quit();
  }
  const best = (key) => Math.min(...starts.map((s) => s[key]));
  const median = (key) => starts.map((s) => s[key]).sort((a, b) => a - b)[1];
  console.log(
    `process start (driver session request) to first render: median ${median("firstRender").toFixed(0)} ms, best ${best("firstRender").toFixed(0)} ms`,
  );
  console.log(
    `process start to the first screen (onboarding): median ${median("firstScreen").toFixed(0)} ms, best ${best("firstScreen").toFixed(0)} ms`,
  );
} finally {
  await driver.stop();
}
