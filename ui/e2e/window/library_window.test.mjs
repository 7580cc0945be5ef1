// The real program imports a made-up ChatGPT archive and opens one of its threads in the Library.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { settle, startDriver, waitForPage } from "../lib/window.mjs";
import { buildDir } from "../lib/harness.mjs";
import { GARDEN_TITLE, PREFERENCE_TEXT, libraryArchive } from "../lib/libraryFixtures.mjs";

let driver;
let exportsDir;

before(async () => {
  driver = await startDriver();
  exportsDir = mkdtempSync(join(tmpdir(), "qm-window-library-"));
});

after(async () => {
  await driver?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

const invokeScript =
  "const [name, args] = arguments; const done = arguments[arguments.length - 1];" +
  "window.__QUILLMARK_IPC__.invoke(name, args).then((v) => done({ value: v }), (e) => done({ rejected: String(e) }));";

test("an imported archive shows its threads and a thread opens in the Library", async () => {
  const archive = join(exportsDir, "chatgpt-export.zip");
  writeFileSync(archive, libraryArchive());
  const session = await driver.open();
  try {
    await waitForPage(session);
    const invoke = async (name, args) => {
      const answer = await session.executeAsync(invokeScript, name, args);
      if (answer.rejected !== undefined) throw new Error(`${name}: ${answer.rejected}`);
      return answer.value;
    };
    await invoke("create_capsule", { path: "window-library.db", passphrase: "window pass" });
    await invoke("create_capsule_entry", { name: "Window library", path: "window-library.db" });
    const summary = await invoke("import_ai_export", { provider: "chatgpt", path: archive });
    assert.equal(summary, "Imported 2 ChatGPT conversations and 2 media assets.");

    await session.execute("window.location.href = 'app://localhost/library';");
    await waitForPage(session);
    await session.waitFor(
      `return [...document.querySelectorAll('aside[aria-label="Threads"] li button')].some((b) => b.textContent.includes(${JSON.stringify(GARDEN_TITLE)}));`,
    );
    // A narrow window shows one panel at a time: go to the thread list first.
    const narrow = await session.execute(
      `return getComputedStyle(document.querySelector('[data-testid="thread-panel"]')).display === "none";`,
    );
    if (narrow) await session.click(await session.find('[role="tablist"][aria-label="Library panels"] [data-panel="threads"]'));
    const garden = await session.execute(
      `return [...document.querySelectorAll('aside[aria-label="Threads"] li button')].find((b) => b.textContent.includes(${JSON.stringify(GARDEN_TITLE)}));`,
    );
    await session.click(Object.values(garden)[0]);
    await session.waitFor(
      `return document.querySelector('[data-testid="thread-title"]')?.textContent === ${JSON.stringify(GARDEN_TITLE)}` +
        ` && document.querySelector('[data-testid="thread-messages"]')?.textContent.includes(${JSON.stringify(PREFERENCE_TEXT)});`,
    );
    assert.match(await session.currentUrl(), /^app:\/\/localhost\/library\/\d+\/\d+$/);
    await settle(session);
    const shots = join(buildDir(), "screenshots", "library");
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, "window-library-thread.png"), await session.screenshot());
  } finally {
    await session.quit();
  }
});
