// The processes a test file started, sent SIGTERM by their ids when the file's process ends. The after hooks
// stop them in the ordinary way; this covers a file the test runner ends early (over its time, by SIGTERM),
// whose after hooks never run, so no harness, keyring or server is left running behind it.
import { constants } from "node:os";

// Process ids, or for a child that leads a process group of its own, the group's id negated.
const running = new Set();
let installed = false;

function install() {
  installed = true;
  process.once("exit", () => {
    for (const pid of running) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // already gone
      }
    }
  });
  // Ending on these signals runs the exit handlers above (and the browser library's, which closes its browsers).
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    process.once(signal, () => process.exit(128 + constants.signals[signal]));
  }
}

/**
 * Sends `child` SIGTERM if it still runs when this process ends. With `group`, the child was spawned
 * detached and leads a process group of its own: the whole group is signalled, until the function this
 * returns is called once the group is known to be gone, since what the child started (the program a driver
 * launched) may outlive it.
 */
export function stopOnExit(child, { group = false } = {}) {
  if (!installed) install();
  if (child.pid === undefined) return () => {};
  const target = group ? -child.pid : child.pid;
  running.add(target);
  if (!group) child.once("exit", () => running.delete(target));
  return () => running.delete(target);
}
