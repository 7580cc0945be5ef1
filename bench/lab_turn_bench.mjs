// One Lab chat turn end to end in headless Chromium against the harness and the fake Ollama (answering at
// once), on a capsule of 120,000 messages: from Send to the answer shown (the run is finished before the page
// shows it). Beside the total: the backend's share (time inside page commands, overlapping calls counted
// once), the model call, what is left once the model call is taken out (the program's share), and the page's
// own work (the time in neither a command nor the model call).
import { execFileSync } from "node:child_process";
import { startHarness } from "../ui/e2e/lib/harness.mjs";
import { launchBrowser } from "../ui/e2e/lib/browser.mjs";
import { startFakeModels } from "../ui/e2e/lib/fakeModels.mjs";
import { MESSAGES, median, seedSql, turnMessage, turnWatchScript } from "./lab_turn_common.mjs";

const TURNS = 15;

function union(intervals) {
  const sorted = [...intervals].sort((a, b) => a[0] - b[0]);
  let total = 0;
  let end = -Infinity;
  for (const [from, to] of sorted) {
    if (to <= end) continue;
    total += to - Math.max(from, end);
    end = to;
  }
  return total;
}

const harness = await startHarness();
const models = await startFakeModels();
const browser = await launchBrowser();
try {
  const call = async (name, args = {}) => {
    const answer = await harness.call(name, args);
    if (answer.status !== 200) throw new Error(`${name}: ${JSON.stringify(answer.body)}`);
    return answer.body;
  };
  const { path } = await call("create_capsule", { path: "lab-bench.db", passphrase: "bench pass" });
  await call("create_capsule_entry", { name: "Lab bench", path: "lab-bench.db" });
  const project = await call("create_project", { name: "Bench project" });
  const thread = await call("create_manual_thread", { projectId: project.id, title: "Bench thread" });
  execFileSync("sqlite3", [path], { input: seedSql(project.id) });
  const indexStart = performance.now();
  await call("rebuild_fulltext_index");
  const indexMs = performance.now() - indexStart;

  const page = await browser.newPage();
  await page.goto(harness.url + "/");
  await page.evaluate((url) => {
    localStorage.setItem("quillmark:model-providers:v1", JSON.stringify([{ id: "local-ollama", baseUrl: url, defaultModel: "fake-bench", enabled: true }]));
    localStorage.setItem("quillmark:control-settings:v1", JSON.stringify({ contextPack: { showPreviewBeforeModelCall: false } }));
  }, models.ollamaUrl);
  await page.goto(`${harness.url}/lab/${project.id}/${thread.id}`);
  await page.getByTestId("target-label").filter({ hasText: "Local Ollama / fake-bench" }).waitFor();
  // The turn starts when the page receives the click, not when the test driver begins to send it, and ends in the
  // page, at the drawn frame that shows the answer (not when this process hears of it).
  await page.evaluate(turnWatchScript);

  const commandIntervals = [];
  const modelIntervals = [];
  // Each command's time per turn by name (a name sent twice in a turn adds up), for the breakdown.
  let commandTimes = new Map();
  const perCommand = new Map();
  page.on("requestfinished", (request) => {
    const timing = request.timing();
    const interval = [timing.startTime, timing.startTime + timing.responseEnd];
    if (request.url().includes("/__ipc/")) {
      commandIntervals.push(interval);
      const name = decodeURIComponent(request.url().split("/__ipc/")[1]);
      const entry = commandTimes.get(name) ?? { ms: 0, calls: 0 };
      entry.ms += timing.responseEnd;
      entry.calls += 1;
      commandTimes.set(name, entry);
    }
    else if (request.url().endsWith("/api/chat") && request.method() === "POST") modelIntervals.push(interval);
  });

  const rows = [];
  let first = null;
  const composer = page.getByLabel("Message as user");
  const sendButton = page.getByRole("button", { name: "Send", exact: true });
  const mouseClick = async (locator) => {
    await locator.scrollIntoViewIfNeeded();
    const box = await locator.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  };
  for (let turn = 0; turn <= TURNS; turn++) {
    await composer.fill(turnMessage(turn));
    commandIntervals.length = 0;
    modelIntervals.length = 0;
    commandTimes = new Map();
    // A plain mouse click where the button is: a locator's click goes on querying the page by role after the
    // click, on the page's main thread, which would count as the page's own work.
    await mouseClick(sendButton);
    await page.waitForFunction(() => window.__turn?.end != null, null, { polling: 10 });
    const [started, ended] = await page.evaluate(() => [performance.timeOrigin + window.__turn.start, performance.timeOrigin + window.__turn.end]);
    // Requests finish before the page shows their result; let their events arrive.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const total = ended - started;
    // Reads sent after the answer was shown, or answered before the click (the page's own reads as the Lab
    // opened, before the first turn), are no part of the turn's figure.
    const within = (intervals) =>
      intervals.filter(([from, to]) => from < ended && to > started).map(([from, to]) => [Math.max(from, started), Math.min(to, ended)]);
    const backend = union(within(commandIntervals));
    const model = union(within(modelIntervals));
    const waiting = union(within([...commandIntervals, ...modelIntervals]));
    const row = { total, backend, model, own: total - model, page: total - waiting, calls: within(commandIntervals).length };
    // The first turn after the Lab opened is shown on its own (its search is the first on this index), not in the
    // medians.
    if (turn === 0) {
      first = row;
      continue;
    }
    rows.push(row);
    for (const [name, entry] of commandTimes) {
      const list = perCommand.get(name) ?? [];
      list.push(entry);
      perCommand.set(name, list);
    }
  }
  const [runs] = [await call("list_runs", { req: { thread_id: thread.id, limit: 100, offset: 0 } })];
  const finished = runs.filter((run) => run.status === "succeeded" && run.output_text).length;
  console.log(`lab chat turn on ${MESSAGES.toLocaleString("en-US")} messages (index build ${(indexMs / 1000).toFixed(1)} s, ${TURNS} turns of ${turnMessage(1).split(/\s+/).length} words, ${finished} runs finished):`);
  console.log(
    `  Send to answer shown: median ${median(rows.map((r) => r.total)).toFixed(1)} ms; backend commands ${median(rows.map((r) => r.backend)).toFixed(1)} ms ` +
      `(${median(rows.map((r) => r.calls))} calls); fake model call ${median(rows.map((r) => r.model)).toFixed(1)} ms; ` +
      `program's own share (total minus the model call) ${median(rows.map((r) => r.own)).toFixed(1)} ms (aim 100 ms), ` +
      `of it the page's own work (neither a command nor the model call) ${median(rows.map((r) => r.page)).toFixed(1)} ms; ` +
      `the program's share by turn ${rows.map((r) => r.own.toFixed(0)).join(", ")} ms`,
  );
  console.log(
    `  the first turn after the Lab opened: Send to answer shown ${first.total.toFixed(1)} ms; backend commands ${first.backend.toFixed(1)} ms; ` +
      `program's own share ${first.own.toFixed(1)} ms (aim 150 ms)`,
  );
  // Time from the request's start to its answer, as the page waits for it (queueing behind another command
  // included, since the backend serves one command at a time).
  console.log("  per command, median over the turns (calls per turn):");
  for (const [name, list] of [...perCommand].sort((a, b) => median(b[1].map((e) => e.ms)) - median(a[1].map((e) => e.ms)))) {
    console.log(`    ${name.padEnd(32)} ${median(list.map((e) => e.ms)).toFixed(1).padStart(7)} ms  (${median(list.map((e) => e.calls))}${list.length < rows.length ? `, in ${list.length} of ${rows.length} turns` : ""})`);
  }
} finally {
  await browser.close();
  await models.stop();
  await harness.stop();
}
