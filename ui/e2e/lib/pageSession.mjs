// What most page tests start with: the harness over a fresh data folder, optionally the fake model servers, and
// one browser with one page; stop() closes what was started, newest first. screenshotDir() makes the shots folder.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { buildDir, startHarness } from "./harness.mjs";
import { launchBrowser } from "./browser.mjs";
import { startFakeModels } from "./fakeModels.mjs";

/** The screenshot folder below the build folder, made if missing. */
export function screenshotDir(...parts) {
  const dir = join(buildDir(), "screenshots", ...parts);
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function startPageSession({ models = false } = {}) {
  const session = { harness: null, models: null, browser: null, page: null };
  /** A harness command that must answer 200; its answer's body. */
  session.call = async (name, args = {}) => {
    const answer = await session.harness.call(name, args);
    assert.equal(answer.status, 200, `${name}: ${JSON.stringify(answer.body)}`);
    return answer.body;
  };
  session.stop = async () => {
    await session.browser?.close();
    await session.models?.stop();
    await session.harness?.stop();
  };
  try {
    session.harness = await startHarness();
    if (models) session.models = await startFakeModels();
    session.browser = await launchBrowser();
    session.page = await session.browser.newPage();
  } catch (error) {
    await session.stop();
    throw error;
  }
  return session;
}
