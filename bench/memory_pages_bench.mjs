// Time from navigation to a rendered Proposals page (200 proposals listed) and Saved Memory page (10,000 items
// held, its first 500 listed) in headless Chromium against the harness, on a capsule filled through the commands,
// each beside the same route on an empty capsule (its empty state shown). Two roads: a full page load of the address (the
// page's shell included: from the navigation's start) and a move inside the running page through its sidebar
// link. Medians of several runs.
import { startHarness } from "../ui/e2e/lib/harness.mjs";
import { launchBrowser } from "../ui/e2e/lib/browser.mjs";
import { paintedLoad, watchedPage } from "./painted_watch.mjs";

const ITEMS = 10000;
// Items are created this many at a time: the capsule takes them one by one, the round trips overlap.
const CREATE_BATCH = 50;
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

// True once the route shows what it holds: its first row (a windowed list mounts only the rows in view), or
// its empty state on the empty capsule.
const shownScript = ([selector, emptyTitle]) =>
  document.querySelector(selector) !== null || (emptyTitle !== null && document.body.textContent.includes(emptyTitle));

// The mark the page sets when a routed page first renders (src/app/lazyPage.tsx).
const ROUTE_START_MARK = "quillmark:route-start";

// Medians of the full load (with the route's own start on the same clock) and of the in-page move to
// `target`, until `shownScript` holds.
async function measure(browser, page, harness, target, emptyTitle) {
  const loads = [];
  const starts = [];
  const watched = await watchedPage(browser, shownScript, [target.rows, emptyTitle]);
  for (let i = 0; i < RUNS; i++) {
    const { shown, start } = await paintedLoad(watched, harness.url + target.path, ROUTE_START_MARK);
    loads.push(shown);
    starts.push(start);
  }
  await watched.close();
  const moves = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto(harness.url + "/settings");
    await page.getByRole("link", { name: new RegExp(`^${target.link}`) }).waitFor();
    moves.push(
      await page.evaluate(
        ([label, selector, empty, shownSource]) =>
          new Promise((resolve) => {
            const shown = new Function("args", `return (${shownSource})(args);`);
            const link = [...document.querySelectorAll("nav a")].find((a) => a.textContent.startsWith(label));
            const start = performance.now();
            link.click();
            const poll = () => {
              if (shown([selector, empty])) setTimeout(() => resolve(performance.now() - start), 0);
              else requestAnimationFrame(poll);
            };
            requestAnimationFrame(poll);
          }),
        [target.link, target.rows, emptyTitle, shownScript.toString()],
      ),
    );
  }
  return { load: median(loads), start: median(starts), move: median(moves) };
}

const pages = [
  { name: "Proposals", path: "/proposals", rows: "[data-proposal-id]", held: `${PROPOSALS} proposals`, link: "Proposals", empty: "No proposals yet", aim: 300 },
  { name: "Saved Memory", path: "/memory", rows: "[data-item-id]", held: `${ITEMS} items (500 listed)`, link: "Saved Memory", empty: "No saved memory yet", aim: 100 },
];

const harness = await startHarness();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  // The same routes on an empty capsule first, then on the filled one.
  await call(harness, "create_capsule", { path: "bench-empty.db", passphrase: "bench empty" });
  await call(harness, "create_capsule_entry", { name: "Bench empty", path: "bench-empty.db" });
  const empty = {};
  for (const target of pages) empty[target.name] = await measure(browser, page, harness, target, target.empty);

  await call(harness, "create_capsule", { path: "bench-memory.db", passphrase: "bench memory" });
  await call(harness, "create_capsule_entry", { name: "Bench memory", path: "bench-memory.db" });
  const types = ["preference", "rule", "commitment", "heuristic"];
  for (let first = 0; first < ITEMS; first += CREATE_BATCH) {
    const batch = Array.from({ length: Math.min(CREATE_BATCH, ITEMS - first) }, (_, offset) => first + offset);
    await Promise.all(
      batch.map((i) =>
        call(harness, "create_saved_memory_item", {
          req: { type: types[i % 4], scope: "global", key: `bench-key-${i}`, value: `Bench value ${i}: ${"words ".repeat(20)}`, confidence: 0.7, tags: "bench" },
        }),
      ),
    );
  }
  for (let i = 0; i < PROPOSALS; i++) {
    const payload = { kind: "manual_proposal", target_name: `Target ${i}`, target_id: i, requested_actions: ["extract_summary", "normalize_metadata"] };
    await call(harness, "create_memory_proposal", {
      req: { proposal_type: "summary", target_scope: "thread", payload_json: JSON.stringify(payload) },
    });
  }
  for (const target of pages) {
    const filled = await measure(browser, page, harness, target, null);
    const reference = empty[target.name];
    console.log(
      `${target.name} with ${target.held}: full load (shell included) median ${filled.load.toFixed(0)} ms (the route started at ${filled.start.toFixed(0)} ms) beside ${reference.load.toFixed(0)} ms (started at ${reference.start.toFixed(0)} ms) on an empty capsule (${(filled.load / reference.load).toFixed(2)}×; from the route's start ${(filled.load - filled.start).toFixed(0)} beside ${(reference.load - reference.start).toFixed(0)} ms, ${((filled.load - filled.start) / (reference.load - reference.start)).toFixed(2)}×); in-page navigation median ${filled.move.toFixed(0)} ms beside ${reference.move.toFixed(0)} ms (${(filled.move / reference.move).toFixed(2)}×) (${RUNS} runs each; aim ${target.aim} ms from the route's start)`,
    );
  }
} finally {
  await browser.close();
  await harness.stop();
}
