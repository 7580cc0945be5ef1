// First screens against the real backend: onboarding, capsules, Settings and provider keys.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { startPageSession } from "../lib/pageSession.mjs";

let session;
let harness;
let page;

const dataDir = () => join(harness.dataHome, "com.quillmark.desktop");

async function passphrase(dialogName, secret, confirm) {
  const dialog = page.getByRole("dialog", { name: dialogName });
  await dialog.getByLabel("Passphrase", { exact: true }).fill(secret);
  // Creating asks for the passphrase twice; opening asks once.
  if (confirm === "Create Capsule") await dialog.getByLabel("Confirm passphrase").fill(secret);
  await dialog.getByRole("button", { name: confirm }).click();
  return dialog;
}

before(async () => {
  session = await startPageSession();
  ({ harness, page } = session);
});

after(async () => {
  await session?.stop();
});

test("a new user lands on onboarding, creates a capsule and is let in", async () => {
  await page.goto(harness.url + "/");
  await page.getByRole("heading", { name: "Set Up Quillmark" }).waitFor();
  const card = page.getByRole("region", { name: "Create A Capsule" });
  await card.getByLabel("Capsule name").fill("My Research 2");
  assert.equal(await card.getByLabel("Capsule file name").inputValue(), "my_research_2.db");
  await card.getByRole("button", { name: "Create Capsule" }).click();
  await passphrase("Create Capsule", "first secret", "Create Capsule");
  await page.waitForFunction(() => {
    const text = document.body.innerText;
    return text.length > 0 && !text.includes("Set Up Quillmark") && !text.includes("Loading capsules");
  });
  assert.ok(existsSync(join(dataDir(), "my_research_2.db")));
  assert.ok(existsSync(join(dataDir(), "my_research_2.meta.json")));

  const status = await harness.call("get_capsule_status");
  assert.equal(status.body.is_open, true);
  assert.equal(status.body.path, join(dataDir(), "my_research_2.db"));
});

test("a reload on a deep route stays there while the capsule is open", async () => {
  await page.goto(harness.url + "/settings");
  await page.getByRole("tab", { name: "Capsules" }).waitFor();
  await page.goto(harness.url + "/library");
  await page.reload();
  await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
  assert.equal(new URL(page.url()).pathname, "/library");
  assert.equal(await page.getByRole("heading", { name: "Set Up Quillmark" }).count(), 0);
  assert.deepEqual(page.problems, []);
});

test("a second capsule, then the first unlocked with a wrong and the right passphrase", async () => {
  await page.goto(harness.url + "/settings");
  await page.getByRole("tab", { name: "Capsules" }).click();
  await page.getByLabel("Capsule name", { exact: true }).fill("Second");
  await page.getByLabel("Capsule logical filename").fill("second.db");
  await page.getByRole("button", { name: "Create capsule" }).click();
  await passphrase("Create Capsule", "second secret", "Create Capsule");
  await page.getByRole("dialog", { name: "Create Capsule" }).waitFor({ state: "detached" });
  const second = page.getByRole("listitem", { name: "Second" });
  await second.getByText("Unlocked").waitFor();

  const first = page.getByRole("listitem", { name: "My Research 2" });
  await first.getByRole("button", { name: "Unlock" }).click();
  const dialog = await passphrase("Open My Research 2", "wrong", "Open Capsule");
  await page.getByRole("alert").filter({ hasText: "Incorrect passphrase" }).first().waitFor();
  assert.equal(await dialog.getByLabel("Passphrase", { exact: true }).inputValue(), "");
  await passphrase("Open My Research 2", "first secret", "Open Capsule");
  await first.getByText("Unlocked").waitFor();
  const status = await harness.call("get_capsule_status");
  assert.equal(status.body.path, join(dataDir(), "my_research_2.db"));
});

test("rename and delete from Settings", async () => {
  const second = page.getByRole("listitem", { name: "Second" });
  await second.getByRole("button", { name: "Rename" }).click();
  const rename = page.getByRole("dialog", { name: "Rename Capsule" });
  await rename.getByLabel("Capsule name").fill("Second Renamed");
  await rename.getByRole("button", { name: "Rename" }).click();
  const renamed = page.getByRole("listitem", { name: "Second Renamed" });
  await renamed.waitFor();

  await renamed.getByRole("button", { name: "Delete" }).click();
  const remove = page.getByRole("dialog", { name: "Remove Capsule" });
  await remove.getByRole("checkbox").check();
  await remove.getByRole("button", { name: "Remove Capsule" }).click();
  await renamed.waitFor({ state: "detached" });
  assert.equal(existsSync(join(dataDir(), "second.db")), false);
  const registry = await harness.call("get_capsule_registry");
  assert.deepEqual(
    registry.body.capsules.map((c) => c.name),
    ["My Research 2"],
  );
});

test("saved settings survive a reload", async () => {
  await page.goto(harness.url + "/settings");
  await page.getByRole("tab", { name: "Privacy" }).click();
  const remote = page.getByRole("checkbox", { name: "Allow remote provider calls" });
  const before = await remote.isChecked();
  await remote.setChecked(!before);
  await page.getByRole("button", { name: "Save Settings" }).click();
  await page.getByRole("status").filter({ hasText: "Settings saved." }).first().waitFor();
  await page.reload();
  await page.getByRole("tab", { name: "Privacy" }).click();
  assert.equal(
    await page.getByRole("checkbox", { name: "Allow remote provider calls" }).isChecked(),
    !before,
  );
});

test("provider keys are saved to and cleared from the credential store, never local storage", async () => {
  const secret = "sk-e2e-" + Math.random().toString(36).slice(2);
  await page.goto(harness.url + "/settings");
  await page.getByRole("tab", { name: "Model Providers" }).click();
  const openai = page.getByRole("region", { name: "OpenAI", exact: true });
  await openai.getByLabel("API key").fill(secret);
  await page.getByRole("button", { name: "Save Settings" }).click();
  await page
    .getByRole("status")
    .filter({ hasText: "Settings saved. Provider keys are secured by the OS credential store." })
    .first()
    .waitFor();
  const stored = await harness.call("get_provider_credential", { providerId: "openai" });
  assert.deepEqual(stored, { status: 200, body: secret });
  const everything = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  assert.equal(everything.includes(secret), false);

  await page.reload();
  await page.getByRole("tab", { name: "Model Providers" }).click();
  assert.equal(
    await page.getByRole("region", { name: "OpenAI", exact: true }).getByLabel("API key").inputValue(),
    secret,
  );
  await page.getByRole("button", { name: "Clear Provider Keys" }).first().click();
  await page
    .getByRole("status")
    .filter({ hasText: "Provider API keys cleared from the OS credential store." })
    .first()
    .waitFor();
  const cleared = await harness.call("get_provider_credential", { providerId: "openai" });
  assert.deepEqual(cleared, { status: 200, body: null });
});
