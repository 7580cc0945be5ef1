// Waiting on a condition outside the page (a file, a process's output, a backend answer): polls until `check`
// (which may be async) gives a truthy value and returns it, or fails naming what it waited for.
export async function until(check, what, { timeout = 15000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}
