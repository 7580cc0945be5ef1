// Library page figures in headless Chromium against the harness: a thread of 2,000 Markdown messages
// (time until the bubbles are in the page and painted, then frame times while scrolling it) and a
// Library source of 10,000 threads (time until the thread list shows them, and scrolling it). The route
// figures count from the navigation's start (the page's shell included) and from the route's own start
// (when its page first renders), and stand beside the same route on a small thread or an empty project,
// with the ratios.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHarness } from "../ui/e2e/lib/harness.mjs";
import { launchBrowser } from "../ui/e2e/lib/browser.mjs";
import { paintedLoad, watchedPage } from "./painted_watch.mjs";
import { conversation, zipOf } from "../ui/e2e/lib/libraryFixtures.mjs";

const LONG_THREAD = 2000;
const MANY_THREADS = 10000;
const ROUTE_RUNS = 5;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The mark the page sets when a routed page first renders (src/app/lazyPage.tsx).
const ROUTE_START_MARK = "quillmark:route-start";

// Over ROUTE_RUNS full loads, the medians of: the time from the navigation's start to `shown` holding, drawn, in the
// page (`shown`), the route's own start on the same clock (`start`), and `shown` counted from that start (`own`).
async function routeMedian(browser, url, shown, arg) {
  const page = await watchedPage(browser, shown, arg);
  const runs = [];
  for (let i = 0; i < ROUTE_RUNS; i++) {
    const { shown: at, start } = await paintedLoad(page, url, ROUTE_START_MARK);
    runs.push({ shown: at, start, own: at - start });
  }
  await page.close();
  return { shown: median(runs.map((run) => run.shown)), start: median(runs.map((run) => run.start)), own: median(runs.map((run) => run.own)) };
}

// "<shown> ms after the navigation's start (route started at <start> ms; <own> ms after it)" beside the same for
// the reference route, each with its ratio.
function routeFigures(measured, reference, referenceName, aim) {
  const line = (figures) => `${figures.shown.toFixed(0)} ms after the navigation's start (the route started at ${figures.start.toFixed(0)} ms; ${figures.own.toFixed(0)} ms after its start)`;
  return `${line(measured)} beside ${line(reference)} ${referenceName} (${(measured.shown / reference.shown).toFixed(2)}× from the navigation, ${(measured.own / reference.own).toFixed(2)}× from the route's start; median of ${ROUTE_RUNS}; aim ${aim} ms after the route's start)`;
}

// The thread's title is shown with at least one of its bubbles.
const bubblesShown = (title) =>
  document.querySelector('[data-testid="thread-title"]')?.textContent === title && document.querySelector('[id^="message-"]') !== null;
// The thread list shows its first row (a windowed list mounts only the rows in view), or its empty state.
const threadRowsShown = (text) => [...document.querySelectorAll('aside[aria-label="Threads"] li')].some((li) => li.textContent.includes(text));

function markdownText(i) {
  return [
    `Message **${i}** with a [link](https://example.org/${i}) and \`code ${i}\`.`,
    "",
    `- first point of ${i}`,
    `- second point with *emphasis*`,
    "",
    i % 10 === 0 ? "```js\nconst x = " + i + ";\n```" : "A closing sentence for this message.",
  ].join("\n");
}

const folder = mkdtempSync(join(tmpdir(), "qm-library-bench-"));
const longArchive = join(folder, "chatgpt-long.zip");
const manyArchive = join(folder, "chatgpt-many.zip");
writeFileSync(
  longArchive,
  zipOf([
    [
      "conversations.json",
      JSON.stringify([
        conversation("Long thread", 1700000000, Array.from({ length: LONG_THREAD }, (_, i) => markdownText(i))),
        conversation("Short thread", 1710000000, ["hello", "hi"]),
      ]),
    ],
  ]),
);
writeFileSync(
  manyArchive,
  zipOf([
    [
      "conversations.json",
      JSON.stringify(Array.from({ length: MANY_THREADS }, (_, i) => conversation(`Thread number ${i}`, 1600000000 + i * 60, [`question ${i}`, `answer ${i}`]))),
    ],
  ]),
);

function frameStats(intervals) {
  const sorted = [...intervals].sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / Math.max(1, sorted.length);
  return `mean frame ${mean.toFixed(1)} ms, p95 ${sorted[Math.floor(sorted.length * 0.95)]?.toFixed(1)} ms over ${sorted.length} frames`;
}

// Scrolls `selector` from top to bottom in 60 steps, one per frame, and answers the frame intervals.
// With `stepPx`, scrolls 120 frames by that many pixels each instead (a fast flick through the list).
const scrollScript = async ([selector, stepPx]) => {
  // The nearest ancestor (or the element itself) that scrolls.
  let box = document.querySelector(selector);
  while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
  const intervals = [];
  let last = performance.now();
  const steps = stepPx ? 120 : 60;
  for (let step = 1; step <= steps; step++) {
    box.scrollTop = stepPx ? step * stepPx : (box.scrollHeight * step) / 60;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const now = performance.now();
    intervals.push(now - last);
    last = now;
  }
  return intervals;
};

const harness = await startHarness();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(harness.url + "/");
  const ids = await page.evaluate(
    async ([longPath, manyPath]) => {
      const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
      await invoke("create_capsule", { path: "bench-library.db", passphrase: "bench pass" });
      await invoke("create_capsule_entry", { name: "Bench", path: "bench-library.db" });
      await invoke("import_ai_export", { provider: "chatgpt", path: longPath });
      const [longProject] = await invoke("list_projects", {});
      const threads = await invoke("list_threads", { projectId: longProject.id });
      await invoke("import_ai_export", { provider: "chatgpt", path: manyPath });
      const projects = await invoke("list_projects", {});
      const many = projects.find((p) => p.id !== longProject.id);
      const empty = await invoke("create_project", { name: "Empty project" });
      return {
        longProject: longProject.id,
        longThread: threads.find((t) => t.title === "Long thread").id,
        shortThread: threads.find((t) => t.title === "Short thread").id,
        many: many.id,
        empty: empty.id,
      };
    },
    [longArchive, manyArchive],
  );

  const fetchMs = await page.evaluate(async (threadId) => {
    const start = performance.now();
    await window.__QUILLMARK_IPC__.invoke("get_thread_messages", { threadId });
    return performance.now() - start;
  }, ids.longThread);
  console.log(`get_thread_messages of ${LONG_THREAD} messages alone: ${fetchMs.toFixed(0)} ms`);

  const longRoute = await routeMedian(browser, `${harness.url}/library/${ids.longProject}/${ids.longThread}`, bubblesShown, "Long thread");
  const shortRoute = await routeMedian(browser, `${harness.url}/library/${ids.longProject}/${ids.shortThread}`, bubblesShown, "Short thread");
  console.log(`thread of ${LONG_THREAD} Markdown messages opened by its address: first bubbles ${routeFigures(longRoute, shortRoute, "for a 2-message thread", 300)}`);

  // The short thread is the newest, so it is shown first; choosing the long one is what is timed.
  await page.goto(`${harness.url}/library/${ids.longProject}`);
  const longRow = page.locator('aside[aria-label="Threads"] li button', { hasText: "Long thread" });
  await longRow.waitFor();
  await page.getByTestId("thread-title").filter({ hasText: "Short thread" }).waitFor();
  const render = await page.evaluate(async (count) => {
    const button = [...document.querySelectorAll('aside[aria-label="Threads"] li button')].find((b) =>
      b.textContent.includes("Long thread"),
    );
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const start = performance.now();
    button.click();
    let visible = null;
    for (;;) {
      await frame();
      const shown = document.querySelectorAll('[id^="message-"]').length;
      const title = document.querySelector('[data-testid="thread-title"]')?.textContent;
      if (visible === null && title === "Long thread" && shown > 0) visible = performance.now() - start;
      if (shown >= count) break;
    }
    // One more frame: the last bubbles have been laid out and painted.
    await frame();
    return { visible, complete: performance.now() - start };
  }, LONG_THREAD);
  console.log(
    `thread of ${LONG_THREAD} Markdown messages: first messages visible ${render.visible.toFixed(0)} ms after choosing it (aim: 500 ms), all ${LONG_THREAD} in the page after ${render.complete.toFixed(0)} ms`,
  );
  const threadJump = await page.evaluate(scrollScript, ['[data-testid="thread-scroll"]', 0]);
  console.log(`jumping through it top to bottom in 60 frames: ${frameStats(threadJump.slice(1))}`);
  await page.evaluate(() => (document.querySelector('[data-testid="thread-scroll"]').scrollTop = 0));
  const threadFlick = await page.evaluate(scrollScript, ['[data-testid="thread-scroll"]', 400]);
  console.log(`scrolling it 400 px a frame: ${frameStats(threadFlick.slice(1))}`);
  await page.evaluate(() => (document.querySelector('[data-testid="thread-scroll"]').scrollTop = 0));
  const threadAgain = await page.evaluate(scrollScript, ['[data-testid="thread-scroll"]', 400]);
  console.log(`the same again, every message already rendered: ${frameStats(threadAgain.slice(1))}`);

  const manyRoute = await routeMedian(browser, `${harness.url}/library/${ids.many}`, threadRowsShown, `Thread number ${MANY_THREADS - 1}`);
  const emptyRoute = await routeMedian(browser, `${harness.url}/library/${ids.empty}`, (title) => document.body.textContent.includes(title), "No threads");
  const listMs = await page.evaluate(async ([projectId, runs]) => {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      await window.__QUILLMARK_IPC__.invoke("list_threads", { projectId });
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
  }, [ids.many, ROUTE_RUNS]);
  console.log(
    `Library page with ${MANY_THREADS} threads in one project: rows shown ${routeFigures(manyRoute, emptyRoute, "on an empty project", 100)}; list_threads of them alone ${listMs.toFixed(0)} ms (median of ${ROUTE_RUNS})`,
  );
  await page.goto(`${harness.url}/library/${ids.many}`);
  await page.locator('aside[aria-label="Threads"]').getByText(`${MANY_THREADS} items`).waitFor();
  const listScroll = await page.evaluate(scrollScript, ['aside[aria-label="Threads"] ul', 0]);
  console.log(`scrolling the thread list: ${frameStats(listScroll.slice(1))}`);
} finally {
  await browser.close();
  await harness.stop();
  rmSync(folder, { recursive: true, force: true });
}
