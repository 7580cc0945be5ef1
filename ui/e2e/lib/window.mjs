// Drives the real desktop program through WebKitWebDriver (run under Xvfb). The driver starts the
// program with --automation; the program then lets the automation session create its window.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session } from "./webdriver.mjs";
import { buildDir } from "./harness.mjs";
import { stopOnExit } from "./stopOnExit.mjs";

// WebKitWebDriver started with --port=0 listens where the system chose but never says where, so the port is
// read from the kernel's table of listening loopback sockets, matched by the driver's own socket inodes.
function listeningPort(pid) {
  let inodes;
  try {
    inodes = new Set(
      readdirSync(`/proc/${pid}/fd`).map((fd) => {
        try {
          return /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];
        } catch {
          return undefined; // closed meanwhile
        }
      }),
    );
  } catch {
    return null; // exited
  }
  for (const line of readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 10) continue;
    const [address, port] = fields[1].split(":");
    const listening = fields[3] === "0A";
    if (listening && address === "0100007F" && inodes.has(fields[9])) return parseInt(port, 16);
  }
  return null;
}

async function waitForDriver(child) {
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`WebKitWebDriver exited with ${child.exitCode ?? child.signalCode}`);
    }
    const port = listeningPort(child.pid);
    if (port !== null) {
      const url = `http://127.0.0.1:${port}`;
      try {
        const response = await fetch(`${url}/status`);
        if (response.ok) return url;
      } catch {
        // not answering yet
      }
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Whether any process of the group `groupId` still runs (a zombie not yet reaped counts as gone soon after).
function groupAlive(groupId) {
  try {
    process.kill(-groupId, 0);
    return true;
  } catch (error) {
    return error.code !== "ESRCH";
  }
}

// Ends the driver's process group: the driver and the program it launched (with the program's own helper
// processes). The program can outlive its driver, and one left behind holds the test runner's error stream
// open, which keeps the runner from ever exiting. SIGTERM first, as the program ends in order on it; SIGKILL
// for what is still there after a while.
async function stopGroup(groupId) {
  const signal = (name) => {
    try {
      process.kill(-groupId, name);
    } catch {
      // gone meanwhile
    }
  };
  signal("SIGTERM");
  for (let waited = 0; groupAlive(groupId); waited += 50) {
    if (waited === 15000) signal("SIGKILL");
    if (waited >= 20000) return; // only unreaped zombies can be left: nothing runs
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// One driver process with its own data directory; `open()` starts the program in a session.
// `env` adds variables for the driver and so for the program it starts. The driver leads a process group of
// its own, so stopping it also stops whatever it started.
export async function startDriver({ dataHome, env = {} } = {}) {
  const home = dataHome ?? mkdtempSync(join(tmpdir(), "qm-window-"));
  const child = spawn("WebKitWebDriver", ["--port=0"], {
    env: { ...process.env, ...env, XDG_DATA_HOME: home },
    stdio: ["ignore", "ignore", "inherit"],
    detached: true,
  });
  const forget = stopOnExit(child, { group: true });
  let url;
  try {
    url = await waitForDriver(child);
  } catch (error) {
    await stopGroup(child.pid);
    forget();
    throw error;
  }
  return {
    dataHome: home,
    pid: child.pid,
    async open() {
      return Session.create(url, {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: join(buildDir(), "quillmark"), args: ["--automation"] },
        },
      });
    },
    async stop() {
      await stopGroup(child.pid);
      forget();
    },
  };
}

// Waits until the page has mounted into #root.
export async function waitForPage(driver) {
  await driver.waitFor("return document.getElementById('root')?.childElementCount > 0");
}

// Opens a window, waits for its page and hands the session to `body`; the window is closed however `body` ends.
export async function withPage(driver, body) {
  const session = await driver.open();
  try {
    await waitForPage(session);
    return await body(session);
  } finally {
    await session.quit();
  }
}

// Loads `path` of the page afresh and waits for the new document's page. The old document is marked first, so
// its own page is not taken for the new one; a script sent while it unloads fails ("no such frame"), which only
// means the new one is not there yet.
export async function loadPage(session, path, { timeout = 15000 } = {}) {
  await session.execute("window.__leavingForLoad = true; window.location.href = arguments[0];", `app://localhost${path}`);
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const shown = await session.execute(
        "return window.__leavingForLoad !== true && document.getElementById('root')?.childElementCount > 0;",
      );
      if (shown) return;
    } catch (error) {
      if (!/no such frame|unload/i.test(String(error?.message ?? error))) throw error;
    }
    if (Date.now() > end) throw new Error(`timed out loading ${path}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Waits until no transition or animation runs and two frames have been painted, so a screenshot
// shows what a person would see.
export async function settle(session) {
  await session.waitFor("return document.getAnimations().length === 0");
  await session.executeAsync(
    "const done = arguments[arguments.length - 1];" +
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
}

const invokeScript =
  "const [name, args] = arguments; const done = arguments[arguments.length - 1];" +
  "window.__QUILLMARK_IPC__.invoke(name, args).then((value) => done({ value }), (error) => done({ rejected: String(error) }));";

// One command through the page's own bridge in the window; its answer, or an error naming the command and its
// rejection text.
export async function pageCommand(session, name, args = {}) {
  const answer = await session.executeAsync(invokeScript, name, args);
  if (answer.rejected !== undefined) throw new Error(`${name}: ${answer.rejected}`);
  return answer.value;
}

// Points the page's local Ollama provider at `ollamaUrl` with `model` as its default, turns the context pack's
// preview off, and opens the Lab on the thread, waiting until its composer targets that model.
export async function openLabWithOllama(session, { ollamaUrl, model, projectId, threadId }) {
  await session.execute(
    `const [providers, settings] = arguments;
     localStorage.setItem("quillmark:model-providers:v1", providers);
     localStorage.setItem("quillmark:control-settings:v1", settings);`,
    JSON.stringify([{ id: "local-ollama", baseUrl: ollamaUrl, defaultModel: model, enabled: true }]),
    JSON.stringify({ contextPack: { showPreviewBeforeModelCall: false } }),
  );
  await session.execute(`window.location.href = "app://localhost/lab/${projectId}/${threadId}";`);
  await session.waitFor(`return document.querySelector('[data-testid="target-label"]')?.textContent === ${JSON.stringify(`Local Ollama / ${model}`)}`);
}
