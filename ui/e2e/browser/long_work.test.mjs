// Long work through the harness as in the window: an import runs on its own lane, so the page's
// other commands keep being answered; Cancel is answered at once; progress events are served by
// a long-poll that the page's bridge turns into `listen`.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHarness } from "../lib/harness.mjs";
import { launchBrowser } from "../lib/browser.mjs";
import { conversation, zipOf } from "../lib/libraryFixtures.mjs";

let harness;
let browser;
let exportsDir;

before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
  exportsDir = mkdtempSync(join(tmpdir(), "qm-long-work-"));
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

function largeArchive(count) {
  const conversations = [];
  for (let i = 0; i < count; i++) {
    conversations.push(conversation(`Large ${i}`, 1600000000 + i * 100, Array.from({ length: 12 }, (_, t) => `turn ${t} of ${i}`)));
  }
  return zipOf([["conversations.json", JSON.stringify(conversations)]]);
}

test("commands are answered while an import runs, and Cancel is answered at once", async () => {
  const archive = join(exportsDir, "large.zip");
  writeFileSync(archive, largeArchive(4000));
  const page = await browser.newPage();
  await page.goto(harness.url + "/");
  const seen = await page.evaluate(async (path) => {
    const invoke = window.__QUILLMARK_IPC__.invoke;
    await invoke("create_capsule", { path: "long.db", passphrase: "pw" });
    const order = [];
    // The page's calls travel on connections of their own and may reach the harness in any order: the others
    // are sent once the import has said it runs.
    const running = new Promise((resolve) => {
      const stop = window.__QUILLMARK_IPC__.listen((event) => {
        if (event.task !== "import") return;
        stop();
        resolve();
      });
    });
    const imported = invoke("import_ai_export", { provider: "chatgpt", path }).then(
      (summary) => order.push(`imported: ${summary}`),
      (error) => order.push(`import refused: ${error}`),
    );
    await running;
    // Sent while the import runs: the refusal proves it was still running then.
    const status = invoke("get_capsule_status", {}).then((s) => order.push(`status: ${s.is_open ?? typeof s}`));
    const refused = invoke("open_capsule", { path: "long.db", passphrase: "pw" }).then(
      () => order.push("opened"),
      (error) => order.push(`open refused: ${error}`),
    );
    // Cancel once the refusal has shown the import running, so it cannot stop the import before that.
    await Promise.all([status, refused]);
    const cancel = invoke("plugin:task|cancel", {}).then((answer) => order.push(`cancel: ${JSON.stringify(answer)}`));
    await Promise.all([cancel, imported]);
    return order;
  }, archive);
  assert.equal(seen.length, 4);
  // The refusal was made while the import ran. Cancel's answer and the import's may arrive in either order: the
  // import stops at its next safe point, and its answer can overtake Cancel's.
  assert.ok(seen.includes("cancel: null"), seen.join(" | "));
  assert.ok(seen.includes("open refused: An import is running; wait for it to finish or cancel it"), seen.join(" | "));
  assert.ok(seen.some((entry) => entry.startsWith("status: ")), seen.join(" | "));
  const outcome = seen.find((entry) => entry.startsWith("import"));
  // Cancelled (nothing written) or, where the import cannot stop early, finished whole.
  assert.match(outcome, /^(import refused: Import cancelled|imported: Imported 4000 ChatGPT conversations and 0 media assets\.)$/);
  const projects = (await harness.call("list_projects")).body;
  assert.equal(projects.length, outcome.startsWith("imported") ? 1 : 0);
  // With nothing running, Cancel is still answered, and changes nothing.
  assert.deepEqual(await harness.call("plugin:task|cancel"), { status: 200, body: null });
});

test("the events feed answers where it stands at once and the bridge's listen can be stopped", async () => {
  const now = await fetch(`${harness.url}/__events`);
  assert.equal(now.status, 200);
  const { seq, events } = await now.json();
  assert.equal(typeof seq, "number");
  assert.deepEqual(events, []);
  assert.equal((await fetch(`${harness.url}/__events?after=soon`)).status, 400);
  // A long-poll with nothing new waits; the page's own calls are not held behind it.
  const waiting = fetch(`${harness.url}/__events?after=${seq}`);
  assert.equal((await harness.call("get_capsule_status")).status, 200);
  const page = await browser.newPage();
  await page.goto(harness.url + "/");
  const listened = await page.evaluate(() => {
    const stop = window.__QUILLMARK_IPC__.listen(() => {});
    const kind = typeof stop;
    stop();
    return kind;
  });
  assert.equal(listened, "function");
  // The harness answers the open long-poll when it stops.
  waiting.catch(() => {});
});
