// A Lab chat turn in the real program: the page calls the fake Ollama from app://localhost, stores the answer
// and finishes the logged run.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openLabWithOllama, pageCommand, startDriver, waitForPage } from "../lib/window.mjs";
import { buildDir } from "../lib/harness.mjs";
import { OK_PREFIX, startFakeModels } from "../lib/fakeModels.mjs";

let driver;
let models;

before(async () => {
  models = await startFakeModels();
  driver = await startDriver();
});

after(async () => {
  await driver?.stop();
  await models?.stop();
});

test("a chat turn in the window is answered by the fake Ollama and its run finished", async () => {
  const session = await driver.open();
  try {
    await waitForPage(session);
    await pageCommand(session, "create_capsule", { path: "lab-window.db", passphrase: "window pass" });
    await pageCommand(session, "create_capsule_entry", { name: "Lab window", path: "lab-window.db" });
    const project = await pageCommand(session, "create_project", { name: "Window project" });
    const thread = await pageCommand(session, "create_manual_thread", { projectId: project.id, title: "Window thread" });
    await openLabWithOllama(session, { ollamaUrl: models.ollamaUrl, model: "fake-window", projectId: project.id, threadId: thread.id });
    const box = await session.find('textarea[aria-label="Message as user"]');
    await session.type(box, "Hello from the window");
    await session.click(await session.findByText("button", "Send"));
    await session.waitFor(
      `return [...document.querySelectorAll('[data-testid="lab-message"][data-role="assistant"]')].some((m) => m.textContent.includes(${JSON.stringify(OK_PREFIX)}))`,
      { timeout: 30000 },
    );
    const [run] = await pageCommand(session, "list_runs", { req: { thread_id: thread.id, limit: 100, offset: 0 } });
    assert.equal(run.status, "succeeded");
    assert.equal(run.model, "fake-window");
    assert.ok(run.output_text.startsWith(OK_PREFIX));
    assert.equal(JSON.parse(run.output_json).provenance_version, 1);
    const chat = (await models.requests()).filter((r) => r.path === "/api/chat" && r.method === "POST");
    assert.equal(chat.length, 1);
    assert.equal(chat[0].origin, "app://localhost");
    const shots = join(buildDir(), "screenshots");
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, "window-lab-turn.png"), await session.screenshot());
  } finally {
    await session.quit();
  }
});
