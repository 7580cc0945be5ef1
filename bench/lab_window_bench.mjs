// The Lab chat turn in the real program: the window's page, its own bridge and WebKitGTK, driven through
// WebKitWebDriver under Xvfb, on the same 120,000-message capsule as the harness's turn. Timed inside the page:
// from the Send click's arrival to the drawn frame that shows the answer's bubble; the model call
// (the page's fetch of the fake Ollama) is taken from its resource timing. WebKit's clock counts whole
// milliseconds.
import { execFileSync } from "node:child_process";
import { openLabWithOllama, pageCommand, startDriver, waitForPage } from "../ui/e2e/lib/window.mjs";
import { startFakeModels } from "../ui/e2e/lib/fakeModels.mjs";
import { MESSAGES, median, seedSql, turnMessage, turnWatchScript } from "./lab_turn_common.mjs";

const TURNS = 15;

const turnScript = `
  const turn = window.__turn;
  if (turn == null || turn.end == null) return null;
  const model = performance.getEntriesByType("resource")
    .filter((entry) => entry.name.endsWith("/api/chat") && entry.startTime >= turn.start)
    .reduce((sum, entry) => sum + entry.duration, 0);
  return { total: turn.end - turn.start, model };`;

const models = await startFakeModels();
const driver = await startDriver();
try {
  const session = await driver.open();
  try {
    await waitForPage(session);
    const { path } = await pageCommand(session, "create_capsule", { path: "lab-window-bench.db", passphrase: "bench pass" });
    await pageCommand(session, "create_capsule_entry", { name: "Lab window bench", path: "lab-window-bench.db" });
    const project = await pageCommand(session, "create_project", { name: "Bench project" });
    const thread = await pageCommand(session, "create_manual_thread", { projectId: project.id, title: "Bench thread" });
    execFileSync("sqlite3", [path], { input: seedSql(project.id) });
    await pageCommand(session, "rebuild_fulltext_index");
    await openLabWithOllama(session, { ollamaUrl: models.ollamaUrl, model: "fake-bench", projectId: project.id, threadId: thread.id });
    await session.execute(turnWatchScript);

    const rows = [];
    let first = null;
    for (let turn = 0; turn <= TURNS; turn++) {
      // A turn starts once the last is over: the composer takes text again and Send is enabled for it.
      await session.waitFor(`return document.querySelector('textarea[aria-label="Message as user"]')?.disabled === false`);
      const box = await session.find('textarea[aria-label="Message as user"]');
      await session.type(box, turnMessage(turn));
      await session.waitFor(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Send" && !b.disabled)`);
      await session.click(await session.findByText("button", "Send"));
      const row = await session.waitFor(turnScript, { timeout: 30000 });
      // The first turn after the Lab opened is shown on its own (its search is the first on this index).
      if (turn === 0) first = { ...row, own: row.total - row.model };
      else rows.push({ ...row, own: row.total - row.model });
    }
    const runs = await pageCommand(session, "list_runs", { req: { thread_id: thread.id, limit: 100, offset: 0 } });
    const finished = runs.filter((run) => run.status === "succeeded" && run.output_text).length;
    console.log(`lab chat turn in the real window on ${MESSAGES.toLocaleString("en-US")} messages (${TURNS} turns, ${finished} runs finished):`);
    console.log(
      `  Send to answer shown: median ${median(rows.map((r) => r.total)).toFixed(0)} ms; fake model call ${median(rows.map((r) => r.model)).toFixed(0)} ms; ` +
        `program's own share (total minus the model call) median ${median(rows.map((r) => r.own)).toFixed(0)} ms (aim 100 ms), ` +
        `turns ${rows.map((r) => r.own.toFixed(0)).join(", ")} ms`,
    );
    console.log(`  the first turn after the Lab opened: Send to answer shown ${first.total.toFixed(0)} ms; program's own share ${first.own.toFixed(0)} ms (aim 150 ms)`);
  } finally {
    await session.quit();
  }
} finally {
  await driver.stop();
  await models.stop();
}
