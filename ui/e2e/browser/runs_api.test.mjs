// A logged chat turn through the harness, read back through the run commands, on a temporary
// data directory. The library rows the turn refers to are seeded into the capsule file with
// the sqlite3 program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { startHarness } from "../lib/harness.mjs";
import { until } from "../lib/wait.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

function seed(dbPath, sql) {
  execFileSync("sqlite3", [dbPath, sql]);
}

test("log a chat turn and read it back through the run commands", async () => {
  let r = await harness.call("create_capsule", { path: "runs.db", passphrase: "runs pass" });
  assert.equal(r.status, 200);
  const dbPath = r.body.path;
  seed(
    dbPath,
    `INSERT INTO projects (id, name, created_at, origin) VALUES (1, 'Lab project', '2026-01-01T00:00:00+00:00', 'manual');
     INSERT INTO threads (id, project_id, title, origin, created_at) VALUES (1, 1, 'Lab thread', 'manual', '2026-01-01T00:00:00+00:00');
     INSERT INTO sessions (id, thread_id, started_at, title, kind) VALUES (1, 1, '2026-01-01T00:00:00+00:00', NULL, 'chat');
     INSERT INTO messages (id, session_id, role, content, created_at) VALUES (1, 1, 'user', 'an earlier message', '2026-01-01T00:00:01+00:00');`,
  );

  r = await harness.call("send_message_and_log_run", {
    req: {
      thread_id: 1,
      project_id: 1,
      role: "user",
      content: "what about the harbour lighthouse",
      mode: "local",
      provider: "local-ollama",
      model: "llama3",
      finish_status: "running",
      request_json: '{"prompt":"what about the harbour lighthouse"}',
      sources: [{ message_id: 1, score: 0.66666666 }],
      log_message: "chat turn logged",
    },
  });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.deepEqual(Object.keys(r.body), ["session_id", "message_id", "run_id"]);
  assert.equal(r.body.session_id, 1, "the thread's newest chat session");
  const { message_id: messageId, run_id: runId } = r.body;
  // The capsule had no message index yet: the index worker builds it beside the database once the turn has
  // committed, after the command answered.
  await until(() => existsSync(dbPath.replace(/\.db$/, ".idx")), "the message index after the turn");
  r = await harness.call("retrieve", { request: { query: "harbour lighthouse" } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.deepEqual(r.body.hits.map((hit) => hit.message_id), [messageId]);

  r = await harness.call("finish_run", {
    runId,
    req: { status: "succeeded", output_text: "It still stands.", duration_ms: 850 },
  });
  assert.deepEqual(r, { status: 200, body: null });

  r = await harness.call("get_run", { runId });
  assert.equal(r.body.status, "succeeded");
  assert.equal(r.body.output_text, "It still stands.");
  assert.equal(r.body.project_id, 1);
  assert.equal(r.body.session_id, 1);
  assert.equal(r.body.request_json, '{"prompt":"what about the harbour lighthouse"}');

  r = await harness.call("list_runs", { req: { thread_id: 1, limit: 100, offset: 0 } });
  assert.deepEqual(r.body.map((run) => run.id), [runId]);

  r = await harness.call("list_run_logs", { runId });
  assert.deepEqual(r.body.map((line) => [line.level, line.message, line.data_json]), [
    ["info", "chat turn logged", null],
  ]);

  r = await harness.call("list_run_sources", { runId });
  assert.deepEqual(r.body, [
    {
      run_id: runId,
      message_id: 1,
      score: 0.6666667,
      rank: 1,
      thread_id: 1,
      project_id: 1,
      project_name: "Lab project",
      thread_title: "Lab thread",
      created_at: "2026-01-01T00:00:01+00:00",
    },
  ]);

  // A comparison holding the turn's run, counted from its current status.
  r = await harness.call("create_run_group", { req: { group_type: "model_comparison", prompt_snapshot: "p" } });
  const groupId = r.body;
  r = await harness.call("append_run_group_item", { req: { run_group_id: groupId, run_id: runId, status: "running" } });
  assert.equal(r.status, 200);
  r = await harness.call("list_comparison_groups", { req: { project_id: null, thread_id: null, limit: 30, offset: 0 } });
  assert.deepEqual(
    r.body.map((g) => [g.id, g.item_count, g.succeeded_count, g.sample_run_id, g.project_id, g.thread_id]),
    [[groupId, 1, 1, runId, 1, 1]],
  );
  r = await harness.call("get_run_group_for_run", { runId });
  assert.equal(r.body.group.id, groupId);
  assert.deepEqual(r.body.items.map((item) => item.status), ["running"]);

  // Errors reach the page as the database words them.
  r = await harness.call("send_message_and_log_run", {
    req: { thread_id: 1, role: "user", content: "x", mode: "local", sources: [[999, null, null]] },
  });
  assert.deepEqual(r, { status: 400, body: "FOREIGN KEY constraint failed" });
  r = await harness.call("get_run", { runId: runId + 1 });
  assert.deepEqual(r, { status: 200, body: null }, "the failed turn stored no run");
});
