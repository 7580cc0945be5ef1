// Time from navigation to a rendered Proposals page (200 proposals listed) and Saved Memory page (500 items
// listed) in headless Chromium against the harness, on a capsule filled through the commands. Two roads: a full
// page load of the address, and a move inside the running page through its sidebar link. Medians of several runs.
import { startHarness } from "../ui/e2e/lib/harness.mjs";
import { launchBrowser } from "../ui/e2e/lib/browser.mjs";

const ITEMS = 500;
const PROPOSALS = 200;
const RUNS = 9;

async function call(harness, name, args) {
  const answer = await harness.call(name, args);
  if (answer.status !== 200) throw new Error(`${name}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const harness = await startHarness();
const browser = await launchBrowser();
try {
  await call(harness, "create_capsule", { path: "bench-memory.db", passphrase: "bench memory" });
  await call(harness, "create_capsule_entry", { name: "Bench memory", path: "bench-memory.db" });
  const types = ["preference", "rule", "commitment", "heuristic"];
  for (let i = 0; i < ITEMS; i++) {
    await call(harness, "create_saved_memory_item", {
      req: { type: types[i % 4], scope: "global", key: `bench-key-${i}`, value: `Bench value ${i}: ${"words ".repeat(20)}`, confidence: 0.7, tags: "bench" },
    });
  }
  for (let i = 0; i < PROPOSALS; i++) {
    const payload = { kind: "manual_proposal", target_name: `Target ${i}`, target_id: i, requested_actions: ["extract_summary", "normalize_metadata"] };
    await call(harness, "create_memory_proposal", {
      req: { proposal_type: "summary", target_scope: "thread", payload_json: JSON.stringify(payload) },
    });
  }

  const page = await browser.newPage();
  const pages = [
    { name: "Proposals", path: "/proposals", rows: "[data-proposal-id]", count: PROPOSALS, link: "Proposals" },
    { name: "Saved Memory", path: "/memory", rows: "[data-item-id]", count: ITEMS, link: "Saved Memory" },
  ];
  for (const target of pages) {
    const loads = [];
    for (let i = 0; i < RUNS; i++) {
      await page.goto(harness.url + target.path);
      // performance.now() counts from the navigation's start.
      await page.waitForFunction(([selector, count]) => document.querySelectorAll(selector).length === count, [target.rows, target.count], {
        polling: "raf",
      });
      loads.push(await page.evaluate(() => performance.now()));
    }
    const moves = [];
    for (let i = 0; i < RUNS; i++) {
      await page.goto(harness.url + "/settings");
      await page.getByRole("link", { name: new RegExp(`^${target.link}`) }).waitFor();
      moves.push(
        await page.evaluate(
          ([label, selector, count]) =>
            new Promise((resolve) => {
              const link = [...document.querySelectorAll("nav a")].find((a) => a.textContent.startsWith(label));
              const start = performance.now();
              link.click();
              const poll = () => {
                if (document.querySelectorAll(selector).length === count) resolve(performance.now() - start);
                else requestAnimationFrame(poll);
              };
              requestAnimationFrame(poll);
            }),
          [target.link, target.rows, target.count],
        ),
      );
    }
    console.log(
      `${target.name} with ${target.count} rows (${ITEMS} items / ${PROPOSALS} proposals): full load median ${median(loads).toFixed(0)} ms, in-page navigation median ${median(moves).toFixed(0)} ms (${RUNS} runs each; aim under 300 ms)`,
    );
  }
} finally {
  await browser.close();
  await harness.stop();
}
