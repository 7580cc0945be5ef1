// How the program answers while long work runs: a status command sent over and over through the harness
// while an import of a generated export runs, then while the index catches up after it, beside the same
// command on the idle capsule. The import runs on the long-work lane; every other command should keep its pace.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHarness } from "../ui/e2e/lib/harness.mjs";
import { conversation, zipOf } from "../ui/e2e/lib/libraryFixtures.mjs";

const LARGE = process.env.QM_BENCH_LARGE === "1";
const CONVERSATIONS = LARGE ? 20000 : 4000;
const TURNS = 20;

function generatedArchive(path) {
  const sentence = "The greenhouse needs another shelf for seedlings before the spring planting begins in earnest. ";
  const conversations = [];
  for (let i = 0; i < CONVERSATIONS; i += 1) {
    const texts = Array.from({ length: TURNS }, (_, turn) => `${i}-${turn} word${(i * 31 + turn) % 997} ${sentence.repeat(2)}`);
    conversations.push(conversation(`Generated conversation ${i}`, 1700000000 + i * 60, texts));
  }
  writeFileSync(path, zipOf([["conversations.json", JSON.stringify(conversations)]]));
}

async function timedStatus(harness) {
  const started = performance.now();
  const answer = await harness.call("get_index_status");
  if (answer.status !== 200) throw new Error(`get_index_status failed: ${JSON.stringify(answer.body)}`);
  return { ms: performance.now() - started, status: answer.body };
}

function summary(waits) {
  const sorted = [...waits].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { count: sorted.length, median: at(0.5), longest: sorted.at(-1) ?? NaN };
}

const folder = mkdtempSync(join(tmpdir(), "qm-long-work-bench-"));
const harness = await startHarness();
try {
  const archive = join(folder, "export.zip");
  generatedArchive(archive);
  const created = await harness.call("create_capsule", { path: "long-work.db", passphrase: "bench long work" });
  if (created.status !== 200) throw new Error(`create_capsule failed: ${JSON.stringify(created.body)}`);

  const idle = [];
  for (let i = 0; i < 200; i += 1) idle.push((await timedStatus(harness)).ms);

  const importStarted = performance.now();
  let importAnswered = null;
  const imported = harness.call("import_ai_export", { provider: "chatgpt", path: archive }).then((answer) => {
    importAnswered = performance.now();
    return answer;
  });
  const duringImport = [];
  while (importAnswered === null) duringImport.push((await timedStatus(harness)).ms);
  const answer = await imported;
  if (answer.status !== 200) throw new Error(`import_ai_export failed: ${JSON.stringify(answer.body)}`);

  const duringCatchUp = [];
  let level = null;
  for (;;) {
    const { ms, status } = await timedStatus(harness);
    duringCatchUp.push(ms);
    if (!status.catching_up && !status.rebuilding && status.indexed_docs === status.db_messages) {
      level = performance.now();
      break;
    }
  }

  const messages = CONVERSATIONS * TURNS;
  const idleStats = summary(idle);
  const importStats = summary(duringImport);
  const catchUpStats = summary(duringCatchUp);
  console.log(`import of ${CONVERSATIONS.toLocaleString("en")} conversations (${messages.toLocaleString("en")} messages): answered after ${((importAnswered - importStarted) / 1000).toFixed(2)} s, index level after ${((level - importStarted) / 1000).toFixed(2)} s`);
  console.log(`get_index_status on the idle capsule: median ${idleStats.median.toFixed(2)} ms, longest ${idleStats.longest.toFixed(2)} ms (${idleStats.count} calls)`);
  console.log(`get_index_status during the import: median ${importStats.median.toFixed(2)} ms, longest wait ${importStats.longest.toFixed(2)} ms (${importStats.count} calls; ${(importStats.longest / idleStats.longest).toFixed(1)}x the idle longest)`);
  console.log(`get_index_status while the index catches up: median ${catchUpStats.median.toFixed(2)} ms, longest wait ${catchUpStats.longest.toFixed(2)} ms (${catchUpStats.count} calls; ${(catchUpStats.longest / idleStats.longest).toFixed(1)}x the idle longest)`);
} finally {
  await harness.stop();
  rmSync(folder, { recursive: true, force: true });
}
