// The Improve pages on a seeded capsule: mark candidates and export a dataset release (files downloaded, the
// release listed), approve it, plan an experiment and download its package (checksums matching the manifest),
// record an outcome; freeze an eval suite, score two models and save a quality gate; the readiness gates.
// Screenshots of the four pages in both themes go under the build folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir, startHarness } from "../lib/harness.mjs";
import { launchBrowser, trackDownloads } from "../lib/browser.mjs";

let harness;
let browser;
const shots = join(buildDir(), "screenshots", "improve");

before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await harness?.stop();
});

const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

async function seed(page) {
  await page.goto(harness.url + "/");
  return page.evaluate(async () => {
    const invoke = window.__QUILLMARK_IPC__.invoke;
    await invoke("create_capsule", { path: "improve.db", passphrase: "improve pass" });
    await invoke("create_capsule_entry", { name: "Improve", path: "improve.db" });
    localStorage.setItem("quillmark:onboarding-dismissed:v1", "1");
    // An edit kept by an older version of the page in web storage, to be moved into the capsule.
    localStorage.setItem("quillmark:dataset-builder-overrides:v1", JSON.stringify({ "run:1": { response: "Edited in the older storage." } }));
    const memories = [
      ["tone", "Keep answers short and concrete, with one example when it helps."],
      ["garden", "The user grows tomatoes on a sunny balcony and plants them after the frost."],
      ["travel", "The user prefers trains over planes for trips shorter than six hours."],
    ];
    for (const [key, value] of memories) {
      await invoke("create_saved_memory_item", { req: { type: "preference", scope: "global", key, value, tags: "seed" } });
    }
    const payload = { memory_item: { key: "units", value: "Use metric units in every answer about cooking." } };
    const proposalId = await invoke("create_memory_proposal", {
      req: { proposal_type: "saved_memory", target_scope: "global", payload_json: JSON.stringify(payload) },
    });
    await invoke("review_memory_proposal", { proposalId, req: { status: "accepted", actor: "user" } });
    const runIds = [];
    for (const [model, answer] of [
      ["base-model", "Water the tomatoes in the morning, deeply and at the roots."],
      ["tuned-model", "Morning watering at the roots keeps tomato leaves dry and healthy."],
    ]) {
      const id = await invoke("create_run", {
        req: { mode: "chat", provider: "ollama", model, status: "running", request_json: JSON.stringify({ user_content: "When to water tomatoes?" }) },
      });
      await invoke("finish_run", { runId: id, req: { status: "completed", output_text: answer } });
      runIds.push(id);
    }
    return runIds;
  });
}

async function setTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem("quillnote-theme", t), theme);
  await page.reload();
}

// Polls the backend until `check` holds for the state value (the page saves some documents after a short wait).
async function stateWhen(page, key, check, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await state(page, key);
    if (check(value)) return value;
    if (Date.now() > deadline) throw new Error(`state ${key} never met the condition: ${JSON.stringify(value)}`);
    await page.waitForTimeout(100);
  }
}

async function state(page, key) {
  return page.evaluate(async (k) => {
    const answer = await window.__QUILLMARK_IPC__.invoke("get_training_state", { stateKey: k });
    return answer == null ? null : JSON.parse(answer.value_json);
  }, key);
}

test("dataset release, experiment package and outcome", async () => {
  const page = await browser.newPage();
  const downloads = await trackDownloads(page);
  try {
    await seed(page);
    await page.goto(harness.url + "/dataset");
    await page.getByText("Candidate Queue 6 shown of 6").waitFor();
    const moved = await stateWhen(page, "dataset_overrides", (v) => v != null);
    assert.deepEqual(moved, { "run:1": { response: "Edited in the older storage." } });
    assert.equal(await page.evaluate(() => localStorage.getItem("quillmark:dataset-builder-overrides:v1")), null);
    await page.getByRole("button", { name: "Mark Visible Reviewed" }).click();
    // Decisions reach the capsule a short while after the change.
    await stateWhen(page, "dataset_decisions", (v) => v != null && Object.values(v).filter((d) => d.quality === "reviewed").length === 6);
    const selected = page.getByRole("region", { name: "Selected candidate" });
    await selected.getByText("No integrity issues detected.").or(selected.getByText(/^Review: /).first()).waitFor();

    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.getByText("Candidate Queue 6 shown of 6").waitFor();
      await page.screenshot({ path: join(shots, `dataset-${theme}.png`), fullPage: true });
    }
    await setTheme(page, "light");

    await page.getByText("100% reviewed · 0 duplicates · 0 blockers").waitFor();
    await page.getByRole("button", { name: "Export JSONL" }).click();
    const exported = [await downloads.next(), await downloads.next(), await downloads.next()];
    assert.deepEqual(exported.map((d) => d.suggestedFilename), [
      "quillnote-train.jsonl",
      "quillnote-eval.jsonl",
      "quillnote-dataset-report.json",
    ]);
    const trainLines = readFileSync(exported[0].path, "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
    assert.equal(trainLines.length, 3);
    assert.deepEqual(trainLines[0].messages.map((m) => m.role), ["system", "user", "assistant"]);
    assert.deepEqual(trainLines.map((l) => l.metadata.quality), ["reviewed", "reviewed", "reviewed"]);
    assert.equal(readFileSync(exported[1].path, "utf8").trimEnd().split("\n").length, 1);
    const report = JSON.parse(readFileSync(exported[2].path, "utf8"));
    assert.equal(report.schema_version, "quillnote.training_dataset_report.v1");
    assert.equal(report.integrity.blocking_count, 0);
    assert.deepEqual([report.counts.train, report.counts.eval, report.counts.excluded], [3, 1, 2]);
    await page.getByText(`Exported immutable snapshot ${report.snapshot.id} from this capsule.`).waitFor();

    await page.getByRole("button", { name: "Review Release" }).click();
    const panel = page.getByRole("dialog", { name: "Dataset Releases" });
    await panel.getByText("1 releases").waitFor();
    await panel.getByText(`sha256 ${report.snapshot.content_hash}`).waitFor();
    await panel.getByText("Approve this release before creating a training experiment.").waitFor();
    await panel.getByLabel("Release label").fill("  First Release ");
    await panel.getByLabel("Status").selectOption("approved");
    await panel.getByRole("button", { name: "Save release" }).click();
    await panel.getByRole("button", { name: "Create experiment" }).waitFor();
    await panel.getByRole("list", { name: "Releases" }).getByText("approved").waitFor();
    await panel.getByRole("button", { name: "Re-export" }).click();
    const again = [await downloads.next(), await downloads.next(), await downloads.next()];
    assert.deepEqual(again.map((d) => d.suggestedFilename), [
      "first-release-train.jsonl",
      "first-release-eval.jsonl",
      "first-release-report.json",
    ]);
    assert.equal(readFileSync(again[0].path, "utf8"), readFileSync(exported[0].path, "utf8"));
    const releaseReport = JSON.parse(readFileSync(again[2].path, "utf8"));
    assert.deepEqual([releaseReport.release.label, releaseReport.release.status], ["First Release", "approved"]);

    for (const theme of ["light", "dark"]) {
      if (theme === "dark") {
        await setTheme(page, "dark");
        await page.goto(harness.url + "/dataset?panel=releases");
        await panel.getByRole("button", { name: "Create experiment" }).waitFor();
      }
      await page.screenshot({ path: join(shots, `dataset-releases-${theme}.png`), fullPage: true });
    }

    await panel.getByLabel("Experiment name").fill("Dry run");
    await panel.getByRole("button", { name: "Create experiment" }).click();
    const experiments = panel.getByRole("list", { name: "Experiments" });
    await experiments.getByText("mistral-small3.2:24b · LORA · planned").waitFor();
    await experiments.getByRole("button", { name: "Prepare package" }).click();
    const files = [];
    for (let i = 0; i < 7; i++) files.push(await downloads.next());
    const byName = Object.fromEntries(files.map((f) => [f.suggestedFilename, f.path]));
    assert.deepEqual(Object.keys(byName).sort(), [
      "dry-run-dataset-report.json",
      "dry-run-dataset-snapshot.json",
      "dry-run-eval.jsonl",
      "dry-run-launch-command.txt",
      "dry-run-manifest.json",
      "dry-run-train.jsonl",
      "dry-run-training-config.json",
    ]);
    const manifest = JSON.parse(readFileSync(byName["dry-run-manifest.json"], "utf8"));
    assert.deepEqual(manifest.dataset.checksums, {
      eval_sha256: sha256(byName["dry-run-eval.jsonl"]),
      report_sha256: sha256(byName["dry-run-dataset-report.json"]),
      snapshot_sha256: sha256(byName["dry-run-dataset-snapshot.json"]),
      train_sha256: sha256(byName["dry-run-train.jsonl"]),
    });
    assert.equal(manifest.dataset.sha256, report.snapshot.content_hash);
    assert.equal(readFileSync(byName["dry-run-launch-command.txt"], "utf8"), "accelerate launch train.py --config training-config.json\n");
    await experiments.getByRole("button", { name: "Re-export package" }).waitFor();

    await experiments.getByRole("button", { name: "Manage" }).click();
    const outcome = panel.getByLabel("Experiment outcome");
    await outcome.getByText("package_prepared · packaged · Portable training package prepared").waitFor();
    await outcome.getByLabel("Status").selectOption("running");
    await outcome.getByLabel("Train loss").fill("1.25");
    await outcome.getByRole("button", { name: "Record outcome" }).click();
    await outcome.getByText("status_updated · running · Status changed to running").waitFor();
    await experiments.getByText("mistral-small3.2:24b · LORA · running").waitFor();
    const stored = await page.evaluate(() => window.__QUILLMARK_IPC__.invoke("list_training_experiments", { limit: 5 }));
    assert.equal(JSON.parse(stored[0].result_json).metrics.train_loss, 1.25);

    await panel.getByRole("button", { name: "Close modal" }).click();
    await page.waitForURL((url) => !url.search.includes("panel"));

    // A change made just before leaving the page is saved on the way out, not lost with the pending wait.
    const selected2 = page.getByRole("region", { name: "Selected candidate" });
    await selected2.getByRole("radio", { name: "Needs edit" }).click();
    await page.getByRole("link", { name: /^Evals/ }).click();
    await stateWhen(page, "dataset_decisions", (v) => Object.values(v ?? {}).some((d) => d.quality === "needs_edit"));
    assert.deepEqual(page.problems, []);
  } finally {
    await downloads.close();
    await page.close();
  }
});

test("eval results, quality gate and readiness gates", async () => {
  const page = await browser.newPage();
  const downloads = await trackDownloads(page);
  try {
    await page.goto(harness.url + "/evals?panel=quality-gates");
    const dialog = page.getByRole("dialog", { name: "Quality Gates" });
    await dialog.getByText("Freeze the current 3 cases before collecting comparable scores.").waitFor();
    await dialog.getByRole("button", { name: "Freeze" }).click();
    await dialog.getByRole("list", { name: "Suite versions" }).getByText("Core Quality v1").waitFor();
    await dialog.getByRole("button", { name: "Close modal" }).click();
    await page.getByText("versioned suite active").waitFor();

    const runs = page.getByRole("list", { name: "Runs" });
    for (const [runName, score] of [
      ["base-model", "4"],
      ["tuned-model", "5"],
    ]) {
      for (const caseTitle of ["Truth/Love/Wisdom Baseline", "Memory Continuity", "Source Faithfulness"]) {
        await page.getByRole("list", { name: "Cases" }).getByText(caseTitle, { exact: true }).click();
        await runs.getByText(new RegExp(`Run #\\d+ ${runName}`)).click();
        for (const d of ["truth", "love", "wisdom", "usefulness"]) await page.getByLabel(d, { exact: true }).fill(score);
        await page.getByRole("button", { name: "Save Result" }).click();
        await page.getByText("Passing eval saved. It is now available to the Dataset Builder.").waitFor();
      }
    }
    // "Open Run" shows the chosen run in the run detail drawer, over the page.
    await page.getByRole("button", { name: "Open Run" }).click();
    const drawer = page.getByRole("dialog", { name: /^Run #\d+$/ });
    await drawer.getByText("Morning watering at the roots keeps tomato leaves dry and healthy.").first().waitFor();
    await drawer.getByRole("button", { name: "Close run details" }).click();
    await drawer.waitFor({ state: "detached" });

    const results = await stateWhen(page, "eval_results", (v) => Array.isArray(v) && v.length === 6);
    assert.equal(new Set(results.map((r) => r.id)).size, 6);

    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.getByText("versioned suite active").waitFor();
      await page.screenshot({ path: join(shots, `evals-${theme}.png`), fullPage: true });
    }
    await setTheme(page, "light");

    await page.getByRole("button", { name: "Quality Gates" }).click();
    await dialog.getByText("Quality gate passed").waitFor();
    await dialog.getByText("Candidate · 3 scores · 3/3 cases").waitFor();
    await dialog.getByRole("button", { name: "Export report" }).click();
    const gateFile = await downloads.next();
    assert.equal(gateFile.suggestedFilename, "quality-gate-core-quality-v1.json");
    const gateDoc = JSON.parse(readFileSync(gateFile.path, "utf8"));
    assert.deepEqual([gateDoc.pass, gateDoc.suite.case_count, gateDoc.candidate.metrics.count], [true, 3, 3]);
    await dialog.getByLabel("Decision", { exact: true }).selectOption("accepted");
    await dialog.getByRole("button", { name: "Save decision" }).click();
    await dialog.getByText(/^Saved quality-gate-/).waitFor();
    const gates = await page.evaluate(() => window.__QUILLMARK_IPC__.invoke("list_quality_gate_reports", { limit: 10 }));
    assert.equal(gates.length, 1);
    assert.deepEqual([gates[0].baseline_model, gates[0].candidate_model, gates[0].passed, gates[0].decision], [
      "ollama / base-model",
      "ollama / tuned-model",
      true,
      "accepted",
    ]);
    assert.equal(JSON.parse(gates[0].report_json).schema_version, "quillnote.quality_gate_report.v1");
    await dialog.getByRole("button", { name: "Close modal" }).click();

    await page.goto(harness.url + "/training");
    const gateRow = (id) => page.locator(`[data-gate="${id}"]`);
    await gateRow("memory").getByText("3/10 active items").waitFor();
    assert.equal(await gateRow("memory").getAttribute("data-pass"), "false");
    await gateRow("evals").getByText("3 cases, 6 scored runs").waitFor();
    assert.equal(await gateRow("evals").getAttribute("data-pass"), "true");
    assert.equal(await gateRow("duplicates").getAttribute("data-pass"), "true");
    await page.getByText("Keep Curating Before Training").waitFor();
    await page.getByText("2/5 readiness checks are passing.", { exact: false }).waitFor();
    await gateRow("memory").getByRole("button", { name: "Fix" }).click();
    await page.getByText("Fix Durable Memory Gate").waitFor();
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await gateRow("memory").waitFor();
      await page.screenshot({ path: join(shots, `training-${theme}.png`), fullPage: true });
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await downloads.close();
    await page.close();
  }
});
