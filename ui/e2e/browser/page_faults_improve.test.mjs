// Page faults of the Improve and Evidence Sets pages, on the real page and backend: the Dataset Builder keeps the
// stored review when its first read of it fails, the Improve pages hold their layout at 1440 px in both themes
// with a 300-character unbroken candidate title, and the Evidence Sets page has one main landmark.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startPageSession } from "../lib/pageSession.mjs";
import { overflowProblems } from "../lib/layout_checks.mjs";

let session;
let page;
const shots = screenshotDir("improve-layout");
const LONG_KEY = "k".repeat(300);
const STORED_DECISIONS = { "memory:1": { split: "excluded", quality: "reviewed" } };
const STORED_EDITS = { "memory:2": { response: "An answer the user rewrote by hand." } };

before(async () => {
  session = await startPageSession();
  page = session.page;
  await page.goto(session.harness.url + "/");
  await page.evaluate(
    async ({ longKey, decisions, edits }) => {
      const invoke = window.__QUILLMARK_IPC__.invoke;
      await invoke("create_capsule", { path: "faults.db", passphrase: "faults pass" });
      await invoke("create_capsule_entry", { name: "Faults", path: "faults.db" });
      localStorage.setItem("quillmark:onboarding-dismissed:v1", "1");
      for (const [key, value] of [
        ["tone", "Keep answers short and concrete."],
        ["garden", "The user grows tomatoes on a sunny balcony."],
        [longKey, "A memory whose key is one unbroken word."],
      ]) {
        await invoke("create_saved_memory_item", { req: { type: "preference", scope: "global", key, value, tags: "seed" } });
      }
      await invoke("save_training_state", { req: { state_key: "dataset_decisions", value_json: JSON.stringify(decisions) } });
      await invoke("save_training_state", { req: { state_key: "dataset_overrides", value_json: JSON.stringify(edits) } });
      await invoke("create_curation", { name: "Watering", description: null });
    },
    { longKey: LONG_KEY, decisions: STORED_DECISIONS, edits: STORED_EDITS },
  );
});

after(async () => {
  await session?.stop();
});

async function storedState(key) {
  return page.evaluate(async (k) => {
    const answer = await window.__QUILLMARK_IPC__.invoke("get_training_state", { stateKey: k });
    return answer == null ? null : JSON.parse(answer.value_json);
  }, key);
}

test("a failed first read of the review saves nothing over it, and Retry brings it back", async () => {
  // The database is locked for the page's reads of the decisions until the test lets go.
  let locked = true;
  let savesWhileLocked = 0;
  await page.route("**/__ipc/get_training_state", async (route) => {
    const { stateKey } = route.request().postDataJSON();
    if (locked && stateKey === "dataset_decisions") {
      await route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify("database is locked") });
    } else {
      await route.continue();
    }
  });
  await page.route("**/__ipc/save_training_state", async (route) => {
    if (locked) savesWhileLocked += 1;
    await route.continue();
  });
  try {
    await page.goto(session.harness.url + "/dataset");
    await page.getByText("Could not load capsule training state: database is locked").waitFor();
    await page.getByText("Candidate Queue 3 shown of 3").waitFor();
    assert.equal(await page.getByRole("button", { name: "Mark Visible Reviewed" }).isDisabled(), true);
    // A list reload that succeeds leaves the failure shown, and nothing has been written.
    await page.getByRole("button", { name: "Refresh", exact: true }).click();
    await page.getByRole("button", { name: "Refresh", exact: true }).waitFor();
    await page.getByText("Could not load capsule training state: database is locked").waitFor();
    assert.equal(savesWhileLocked, 0);

    locked = false;
    await page.getByRole("button", { name: "Retry", exact: true }).click();
    await page.getByText("Could not load capsule training state").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Mark Visible Reviewed" }).click();
    const deadline = Date.now() + 15000;
    let decisions;
    for (;;) {
      decisions = await storedState("dataset_decisions");
      if (Object.values(decisions).filter((d) => d.quality === "reviewed").length === 3 || Date.now() > deadline) break;
      await page.waitForTimeout(100);
    }
    // The stored split of the first memory stayed, and the edit was never replaced (an empty document written
    // after the failed read would have taken both).
    assert.deepEqual(decisions["memory:1"], { split: "excluded", quality: "reviewed" });
    assert.deepEqual(await storedState("dataset_overrides"), STORED_EDITS);
  } finally {
    await page.unroute("**/__ipc/get_training_state");
    await page.unroute("**/__ipc/save_training_state");
  }
});

/**
 * Controls and labels that must be drawn whole, named by their text or matched by a selector: inside the window
 * and not covered or clipped at their right end, with the main area scrolled back to its left edge.
 */
function cutAtTheRight([names, selectors]) {
  const cut = [];
  const width = document.documentElement.clientWidth;
  const main = document.getElementById("main-content");
  const shown = (element) => element.checkVisibility();
  const targets = [
    ...names.map((name) => [
      name,
      [...document.querySelectorAll("button, a, label, span, p")].find((e) => shown(e) && e.textContent.trim() === name),
    ]),
    ...selectors.flatMap((css) => [...document.querySelectorAll(css)].filter(shown).map((e, i) => [`${css} #${i + 1}`, e])),
  ];
  for (const [name, element] of targets) {
    if (!element) {
      cut.push(`${name}: not shown`);
      continue;
    }
    element.scrollIntoView({ block: "center", inline: "nearest" });
    main.scrollLeft = 0;
    const box = element.getBoundingClientRect();
    const probe = document.elementFromPoint(Math.min(box.right - 2, width - 1), box.top + box.height / 2);
    if (box.right > width || !(probe && (element === probe || element.contains(probe)))) {
      cut.push(`${name}: right edge ${box.right.toFixed(0)} of ${width}`);
    }
  }
  return cut;
}

const PAGES = [
  {
    path: "/dataset",
    ready: (p) => p.getByText("Candidate Queue 3 shown of 3"),
    whole: [["Releases", "Refresh", "Export JSONL", "Reset Edits"], []],
  },
  {
    path: "/evals",
    ready: (p) => p.getByRole("button", { name: "Refresh Runs" }),
    whole: [["Refresh Runs"], ["input[type=range]", "label:has(> input[type=range]) > span"]],
  },
  { path: "/training", ready: (p) => p.getByRole("button", { name: "Apply to DGX" }).first(), whole: [["Apply to DGX"], []] },
];

test("the Improve pages hold their layout at 1440 px in both themes, with a 300-character title", async () => {
  await page.setViewportSize({ width: 1440, height: 900 });
  const found = [];
  try {
    for (const theme of ["light", "dark"]) {
      await page.evaluate((t) => localStorage.setItem("quillnote-theme", t), theme);
      for (const { path, ready, whole } of PAGES) {
        await page.goto(session.harness.url + path);
        await ready(page).waitFor();
        if (path === "/dataset") {
          // The long title, in the queue and as the selected candidate's heading.
          await page.getByRole("list", { name: "Candidates" }).getByText(`Memory #3: ${LONG_KEY}`).click();
          await page.getByRole("heading", { name: `Memory #3: ${LONG_KEY}` }).waitFor();
        }
        const name = `${path.slice(1)}-${theme}`;
        await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
        for (const problem of await page.evaluate(overflowProblems)) found.push(`${name}: overflow ${problem}`);
        for (const problem of await page.evaluate(cutAtTheRight, whole)) found.push(`${name}: cut ${problem}`);
        // The page keeps clear of the sidebar: its content starts inside the main area's padding.
        const inset = await page.evaluate(() => {
          const main = document.getElementById("main-content");
          const first = main.firstElementChild;
          return first.firstElementChild.getBoundingClientRect().left - main.getBoundingClientRect().left;
        });
        if (inset < 16) found.push(`${name}: content ${inset.toFixed(0)} px from the sidebar`);
      }
    }
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => localStorage.setItem("quillnote-theme", "light"));
  }
  assert.deepEqual(found, []);
});

test("the Evidence Sets page has one main landmark", async () => {
  page.problems.length = 0;
  await page.goto(session.harness.url + "/curations");
  await page.getByRole("heading", { name: "Watering", level: 1 }).waitFor();
  assert.equal(await page.getByRole("main").count(), 1);
  assert.deepEqual(page.problems, []);
});

test("a long candidate queue keeps few rows in the page, its selection, and its keyboard order", async () => {
  const total = await page.evaluate(async () => {
    const invoke = window.__QUILLMARK_IPC__.invoke;
    for (let n = 0; n < 600; n += 1) {
      await invoke("create_saved_memory_item", {
        req: { type: "rule", scope: "global", key: `rule ${n}`, value: `Rule number ${n} of the long list.`, tags: null },
      });
    }
    return (await invoke("list_saved_memory_items", { req: { limit: 1000, offset: 0 } })).length;
  });
  await page.goto(session.harness.url + "/dataset");
  await page.getByText(`Candidate Queue ${total} shown of ${total}`).waitFor();
  const queue = page.getByRole("list", { name: "Candidates" });
  const rows = () => queue.locator(":scope > li");
  assert.ok((await rows().count()) < 60, `${await rows().count()} rows in the page`);

  // Tab walks the rows in queue order from the selected first one.
  const first = queue.getByRole("button").first();
  await first.focus();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  const focusedTitle = await page.evaluate(() => document.activeElement.querySelector("span").textContent);
  const titles = await queue.getByRole("button").evaluateAll((buttons) => buttons.map((b) => b.querySelector("span").textContent));
  assert.equal(focusedTitle, titles[2]);

  // Scrolled to the end, the last candidate is shown and the selected first one is still in the page.
  await page.evaluate(() => {
    const scroller = document.querySelector("[aria-label='Candidates']").parentElement;
    scroller.scrollTop = scroller.scrollHeight;
  });
  await page.waitForFunction(
    (last) => [...document.querySelectorAll("[aria-label='Candidates'] > li")].some((li) => li.dataset.index === String(last)),
    total - 1,
  );
  await queue.locator("[aria-current='true']").waitFor({ state: "attached" });
  assert.ok((await rows().count()) < 60);

  // Next moves the selection and brings it into the list's view.
  await page.getByRole("button", { name: "Select next candidate" }).click();
  await page.getByText(`selected 2/${total}`).first().waitFor();
  await queue.locator("[aria-current='true']").waitFor({ state: "visible" });
  const inView = await page.evaluate(() => {
    const current = document.querySelector("[aria-label='Candidates'] [aria-current='true']").getBoundingClientRect();
    const box = document.querySelector("[aria-label='Candidates']").parentElement.getBoundingClientRect();
    return current.top >= box.top - 1 && current.bottom <= box.bottom + 1;
  });
  assert.equal(inView, true);
});
