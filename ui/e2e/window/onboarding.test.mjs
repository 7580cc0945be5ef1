// Through the real window: onboarding, creating a capsule, then Settings, with a screenshot of
// each screen under build/screenshots for people to look at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { settle, startDriver, waitForPage } from "../lib/window.mjs";
import { buildDir } from "../lib/harness.mjs";

let driver;
const shots = join(buildDir(), "screenshots");

before(async () => {
  driver = await startDriver();
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await driver?.stop();
});

const hasText = (text) => `return document.body.innerText.includes(${JSON.stringify(text)})`;

test("onboarding, create a capsule, then Settings", async () => {
  const session = await driver.open();
  try {
    await waitForPage(session);
    await session.waitFor(hasText("Set Up Quillmark"));
    await settle(session);
    writeFileSync(join(shots, "onboarding.png"), await session.screenshot());

    await session.click(await session.findByText("button", "Create Capsule"));
    await session.waitFor("return document.querySelector('[role=dialog] input[type=password]')");
    // Creating asks for the passphrase twice.
    await session.type(await session.find("[role=dialog] input[type=password][data-autofocus]"), "window secret");
    await session.type(await session.find("[role=dialog] input[type=password]:not([data-autofocus])"), "window secret");
    await settle(session);
    writeFileSync(join(shots, "create-capsule-passphrase.png"), await session.screenshot());
    await session.click(await session.findByText("[role=dialog] button", "Create Capsule"));
    await session.waitFor(`return !document.body.innerText.includes("Set Up Quillmark") &&
                                  !document.body.innerText.includes("Loading capsules")`);
    assert.ok(existsSync(join(driver.dataHome, "com.quillmark.desktop", "quillmark.db")));
    await settle(session);
    writeFileSync(join(shots, "after-create.png"), await session.screenshot());

    await session.click(await session.find('a[href="/settings"]'));
    await session.waitFor("return location.pathname === '/settings'");
    await session.waitFor(hasText("About / Data"));
    await settle(session);
    writeFileSync(join(shots, "settings.png"), await session.screenshot());
    const status = await session.executeAsync(
      "const done = arguments[arguments.length - 1];" +
        "window.__QUILLMARK_IPC__.invoke('get_capsule_status', {}).then(done, done);",
    );
    assert.equal(status.is_open, true);
  } finally {
    await session.quit();
  }
});
