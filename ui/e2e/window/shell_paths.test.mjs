// The shell's roads out of the page in the real program: downloads are saved (here through the
// automation-only download folder), the file-open dialog answers from the test's answer file, and
// an outside link opened in a new window goes to the system's default browser, never into the view;
// the fake model servers answer the page's cross-origin calls from app://localhost.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDriver, waitForPage } from "../lib/window.mjs";
import { until } from "../lib/wait.mjs";
import { OK_PREFIX, startFakeModels } from "../lib/fakeModels.mjs";

let driver;
let session;
let models;
const root = mkdtempSync(join(tmpdir(), "qm-shell-paths-"));
const dataHome = join(root, "data");
const downloadDir = join(root, "downloads");
const dialogAnswer = join(root, "dialog-answer.json");
const openedLinks = join(root, "opened-links.txt");

// A stand-in default browser for http(s) links: it writes each URI it is given to a file.
function installFakeBrowser() {
  const apps = join(dataHome, "applications");
  const config = join(root, "config");
  mkdirSync(apps, { recursive: true });
  mkdirSync(config, { recursive: true });
  const script = join(root, "fake-browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLinks}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(apps, "qm-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\n` +
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n",
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=qm-test-browser.desktop\nx-scheme-handler/https=qm-test-browser.desktop\n",
  );
  return config;
}

before(async () => {
  mkdirSync(downloadDir, { recursive: true });
  const config = installFakeBrowser();
  models = await startFakeModels();
  driver = await startDriver({
    dataHome,
    env: { QM_TEST_DOWNLOAD_DIR: downloadDir, QM_TEST_DIALOG_ANSWER: dialogAnswer, XDG_CONFIG_HOME: config },
  });
  session = await driver.open();
  await waitForPage(session);
});

after(async () => {
  await session?.quit().catch(() => {});
  await driver?.stop();
  await models?.stop();
  rmSync(root, { recursive: true, force: true });
});

test("what the page downloads is saved with its name and exact bytes", async () => {
  const bytes = Array.from({ length: 256 }, (_, i) => i);
  // As the pages save files (saveFiles): anchors with a download name over a Blob URL (or a data
  // URL), one after another, a short pause apart.
  await session.executeAsync(
    `const [bytes, done] = arguments;
     const save = (href, name) => {
       const a = document.createElement("a");
       a.href = href;
       a.download = name;
       document.body.append(a);
       a.click();
       a.remove();
     };
     const pause = () => new Promise((r) => setTimeout(r, 250));
     (async () => {
       save(URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: "application/octet-stream" })), "pack metadata.json");
       await pause();
       save("data:text/plain;charset=utf-8,hello%20there", "note.txt");
       await pause();
       save(URL.createObjectURL(new Blob(["up"], { type: "text/plain" })), "../escape.txt");
     })().then(() => done(true));`,
    bytes,
  );
  const packed = join(downloadDir, "pack metadata.json");
  await until(() => existsSync(packed) && readFileSync(packed).length === 256, "the Blob download");
  assert.deepEqual([...readFileSync(packed)], bytes);
  const note = join(downloadDir, "note.txt");
  await until(() => existsSync(note) && readFileSync(note, "utf8") === "hello there", "the data URL download");
  // A name that tries to climb out of the folder stays inside it.
  await until(() => readdirSync(downloadDir).some((n) => n.includes("escape")), "the climbing download");
  assert.equal(existsSync(join(root, "escape.txt")), false);
  assert.equal(readFileSync(join(downloadDir, readdirSync(downloadDir).find((n) => n.includes("escape")))).toString(), "up");
  // The view never left the page.
  assert.equal(await session.currentUrl(), "app://localhost/");
});

test("the file-open dialog answers from the test's answer file, once", async () => {
  const openDialog = () =>
    session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__QUILLMARK_IPC__.invoke("plugin:dialog|open", { options: { multiple: false } })
         .then((v) => done({ answer: v }), (e) => done({ rejected: e }));`,
    );
  writeFileSync(dialogAnswer, JSON.stringify({ path: "/tmp/chatgpt-export.zip" }));
  assert.deepEqual(await openDialog(), { answer: "/tmp/chatgpt-export.zip" });
  assert.equal(existsSync(dialogAnswer), false);
  // No answer waiting: as if the person cancelled.
  assert.deepEqual(await openDialog(), { answer: null });
  writeFileSync(dialogAnswer, JSON.stringify({ path: ["/a.json", "/b.json"] }));
  assert.deepEqual(await openDialog(), { answer: ["/a.json", "/b.json"] });
  writeFileSync(dialogAnswer, JSON.stringify({ path: 5 }));
  assert.deepEqual(await openDialog(), { rejected: 'The test dialog answer must be {"path": string, list or null}' });
});

test("an outside link opened in a new window goes to the system browser, not the view", async () => {
  const link = await session.execute(
    `const a = document.createElement("a");
     a.href = "https://example.com/read?x=1";
     a.target = "_blank";
     a.rel = "noopener noreferrer";
     a.textContent = "outside";
     a.style = "position:fixed;top:10px;left:10px;z-index:9999;padding:8px;background:white";
     document.body.append(a);
     return a;`,
  );
  await session.click(Object.values(link)[0]);
  const opened = await until(() => existsSync(openedLinks) && readFileSync(openedLinks, "utf8"), "the system browser");
  assert.equal(opened, "https://example.com/read?x=1\n");
  assert.equal(await session.currentUrl(), "app://localhost/");
  const status = await session.executeAsync(
    "const done = arguments[arguments.length - 1];" +
      "window.__QUILLMARK_IPC__.invoke('get_capsule_status', {}).then(done, done);",
  );
  assert.equal(status.is_open, false);
});

test("the page's model calls reach the fake servers from app://localhost, preflight included", async () => {
  const call = (url, headers) =>
    session.executeAsync(
      `const [url, headers, done] = arguments;
       fetch(url, {
         method: "POST",
         headers: { "Content-Type": "application/json", ...headers },
         body: JSON.stringify({ model: "m", messages: [{ role: "user", content: "from the window" }], stream: false }),
       }).then((r) => r.json()).then(done, (e) => done({ failed: String(e) }));`,
      url,
      headers,
    );
  const ollama = await call(`${models.ollamaUrl}/api/chat`, {});
  assert.equal(ollama.message?.content, OK_PREFIX + "from the window", JSON.stringify(ollama));
  const openai = await call(`${models.openaiUrl}/chat/completions`, { Authorization: "Bearer key" });
  assert.equal(openai.choices?.[0]?.message?.content, OK_PREFIX + "from the window", JSON.stringify(openai));
  const seen = await models.requests();
  assert.ok(seen.some((r) => r.method === "OPTIONS" && r.server === "openai" && r.origin === "app://localhost"));
  assert.equal(seen.find((r) => r.method === "POST" && r.server === "openai").headers.authorization, "Bearer key");
});
