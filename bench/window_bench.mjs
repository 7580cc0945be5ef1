// Figures of the real window: process start to first render, to the first screen the user sees,
// and command round trips through the real bridge.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDriver } from "../ui/e2e/lib/window.mjs";
import { buildDir } from "../ui/e2e/lib/harness.mjs";

// CPU time (user + system) of a process and its descendants (the web view's helpers), in ms.
function treeCpuMs(pid) {
  let total = 0;
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    total += (Number(fields[11]) + Number(fields[12])) * 10;
    for (const child of childrenOf(pid)) total += treeCpuMs(child);
  } catch {
    // ended meanwhile
  }
  return total;
}

// Without automation: the page's start-up gate loads the capsule registry as it mounts, which
// writes the registry file of a new data directory: the time from spawning the program to that
// file is the time to a running page.
async function plainStartToFirstCommand() {
  const home = mkdtempSync(join(tmpdir(), "qm-bench-start-"));
  const registry = join(home, "com.quillmark.desktop", "config", "capsules.json");
  const t0 = Date.now();
  const child = spawn(join(buildDir(), "quillmark"), [], {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: "ignore",
  });
  while (!existsSync(registry)) await new Promise((r) => setTimeout(r, 2));
  const elapsed = Date.now() - t0;
  const cpu = treeCpuMs(child.pid);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  process.kill(child.pid, "SIGTERM");
  await exited;
  rmSync(home, { recursive: true, force: true });
  return { elapsed, cpu };
}

// The platform alone: a bare WebKitGTK window whose static page posts one message once drawn.
async function bareStartToFirstMessage() {
  const t0 = Date.now();
  const child = spawn(join(buildDir(), "bare_window"), [], { stdio: ["ignore", "pipe", "ignore"] });
  await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => String(chunk).includes("ready") && resolve());
    child.once("exit", (code) => reject(new Error(`bare_window exited with ${code}`)));
  });
  const elapsed = Date.now() - t0;
  const cpu = treeCpuMs(child.pid);
  if (child.exitCode === null) {
    const exited = new Promise((resolve) => child.once("exit", resolve));
    process.kill(child.pid, "SIGTERM");
    await exited;
  }
  return { elapsed, cpu };
}

// The start of a process as milliseconds since the epoch, from /proc (10 ms resolution).
function processStartEpoch(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const startTicks = Number(fields[19]);
  const uptimeSeconds = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptimeSeconds * 1000 - startTicks * 10);
}

function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function programPid(driverPid) {
  for (const pid of childrenOf(driverPid)) {
    const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
    if (cmd.includes("quillmark")) return pid;
  }
  return null;
}

async function pollUntil(session, script) {
  for (;;) {
    if (await session.execute(script)) return Date.now();
    await new Promise((r) => setTimeout(r, 5));
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Alternated, so both see the same machine. CPU time (the process with its web view helpers)
// depends less on the machine's load than the wall clock does.
const plain = [];
const bare = [];
for (let i = 0; i < 7; i++) {
  bare.push(await bareStartToFirstMessage());
  plain.push(await plainStartToFirstCommand());
}
const ms = (runs, key) => median(runs.map((r) => r[key]));
console.log(
  `process start to the page's first command (no automation): median ${ms(plain, "elapsed")} ms, CPU ${ms(plain, "cpu")} ms (7 starts)`,
);
console.log(
  `bare WebKitGTK window, start to its static page drawn: median ${ms(bare, "elapsed")} ms, CPU ${ms(bare, "cpu")} ms (7 starts)`,
);
console.log(
  `ratio program / bare window: ${(ms(plain, "elapsed") / ms(bare, "elapsed")).toFixed(2)} wall clock, ${(ms(plain, "cpu") / ms(bare, "cpu")).toFixed(2)} CPU`,
);

const driver = await startDriver();
try {
  const firstRender = [];
  const firstScreen = [];
  for (let i = 0; i < 5; i++) {
    const session = await driver.open();
    const started = processStartEpoch(programPid(driver.pid));
    firstRender.push(
      (await pollUntil(session, "return document.getElementById('root')?.childElementCount > 0")) - started,
    );
    firstScreen.push(
      (await pollUntil(session, "return document.body.innerText.includes('Set Up Quillmark')")) - started,
    );
    if (i === 0) {
      // WebKit's clock is coarse (1 ms), so calls are timed in groups of ten.
      const groups = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        (async () => {
          const means = [];
          for (let g = 0; g < 100; g++) {
            const t = performance.now();
            for (let i = 0; i < 10; i++) await window.__QUILLMARK_IPC__.invoke("get_capsule_status", {});
            means.push((performance.now() - t) / 10);
          }
          done(means);
        })();`);
      const sorted = [...groups].sort((a, b) => a - b);
      console.log(
        `bridge round trip (get_capsule_status, 1000 calls in groups of 10): median ${median(groups).toFixed(3)} ms, p99 of group means ${sorted[98].toFixed(3)} ms`,
      );
    }
    await session.quit();
  }
  console.log(`under WebDriver, process start to first render: median ${median(firstRender)} ms (5 starts)`);
  console.log(`under WebDriver, process start to the onboarding screen: median ${median(firstScreen)} ms (5 starts)`);
} finally {
  await driver.stop();
}
