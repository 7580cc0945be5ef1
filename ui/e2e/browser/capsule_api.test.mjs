// The capsule and registry commands through the harness, on a temporary data directory.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startHarness } from "../lib/harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

test("create, open, list, rename, activate and delete through the harness", async () => {
  const dir = join(harness.dataHome, "com.quillmark.desktop");
  let r = await harness.call("get_capsule_status");
  assert.deepEqual(r, { status: 200, body: { is_open: false, path: null, opened_at: null } });

  r = await harness.call("create_capsule", { path: "alpha.db", passphrase: "alpha pass" });
  assert.equal(r.status, 200);
  assert.equal(r.body.path, join(dir, "alpha.db"));
  assert.match(r.body.opened_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
  r = await harness.call("create_capsule_entry", { name: "Alpha", path: "alpha.db", description: null, color: "#2563eb" });
  assert.equal(r.status, 200);
  const alphaId = r.body.active_capsule_id;
  assert.equal(r.body.capsules[0].is_default, true);

  r = await harness.call("create_capsule", { path: "beta.db", passphrase: "beta pass" });
  assert.equal(r.status, 200);
  r = await harness.call("create_capsule_entry", { name: "Beta", path: "beta.db" });
  const betaId = r.body.active_capsule_id;
  assert.notEqual(betaId, alphaId);
  assert.deepEqual(r.body.capsules.map((c) => [c.name, c.is_default]), [["Alpha", true], ["Beta", false]]);

  r = await harness.call("open_capsule", { path: "alpha.db", passphrase: "wrong" });
  assert.deepEqual(r, { status: 400, body: "Incorrect passphrase" });
  r = await harness.call("get_capsule_status");
  assert.equal(r.body.path, join(dir, "beta.db"), "a failed open leaves the open capsule open");

  r = await harness.call("open_capsule", { path: "alpha.db", passphrase: "alpha pass" });
  assert.equal(r.body.path, join(dir, "alpha.db"));
  r = await harness.call("set_active_capsule_entry", { capsuleId: alphaId });
  assert.equal(r.body.active_capsule_id, alphaId);

  r = await harness.call("rename_capsule_entry", { capsuleId: betaId, newName: "Beta Two" });
  assert.deepEqual(r.body.capsules.map((c) => c.name), ["Alpha", "Beta Two"]);
  r = await harness.call("rename_capsule_entry", { capsuleId: "no-such-id", newName: "X" });
  assert.deepEqual(r, { status: 400, body: "Capsule not found" });

  r = await harness.call("delete_capsule_entry", { capsuleId: betaId, deleteFile: true });
  assert.deepEqual(r.body.capsules.map((c) => c.name), ["Alpha"]);
  assert.equal(existsSync(join(dir, "beta.db")), false);
  assert.equal(existsSync(join(dir, "beta.meta.json")), false);
  assert.ok(existsSync(join(dir, "alpha.db")));

  r = await harness.call("get_capsule_registry");
  const onDisk = JSON.parse(readFileSync(join(dir, "config", "capsules.json"), "utf8"));
  assert.deepEqual(r.body, onDisk);

  r = await harness.call("delete_capsule_entry", { capsuleId: alphaId, deleteFile: "true" });
  assert.equal(r.status, 400);
  assert.equal(
    r.body,
    'invalid args `deleteFile` for command `delete_capsule_entry`: invalid type: string "true", expected a boolean',
  );
});
