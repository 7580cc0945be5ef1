// In-page timing of a full page load, for the page benches: an init script set up at each document's start polls
// in animation frames until `shown(arg)` holds, then resolves `window.__benchPainted` with the time after that
// frame has been drawn (a task queued from a frame's callback runs once the frame is painted; queued at the highest
// priority of Chromium's scheduler, so tasks already waiting, such as later reads, do not run first). The watch lives in
// the page from its first script on, so the figure holds neither the round trip to this process, nor a later
// frame, nor the test driver's own helper script (a polling wait loads one into the page while it is still
// loading: 40-60 ms of its main thread).

const watch = (shown, arg) => {
  window.__benchPainted = new Promise((resolve) => {
    const poll = () => {
      if (document.body && shown(arg)) scheduler.postTask(() => resolve(performance.now()), { priority: "user-blocking" });
      else requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
  });
};

// A page of `browser` (its profile, so the same storage) whose documents each watch for `shown(arg)`; `shown`
// runs in the page and must use nothing but its argument.
export async function watchedPage(browser, shown, arg) {
  const page = await browser.newPage();
  await page.addInitScript({ content: `(${watch.toString()})(${shown.toString()}, ${JSON.stringify(arg)});` });
  return page;
}

// Loads `url` in a watched page: the painted time and the start of the performance mark `mark` (NaN when the page
// set none), both counted from the navigation's start.
export async function paintedLoad(page, url, mark) {
  await page.goto(url);
  return page.evaluate(
    async (name) => ({ shown: await window.__benchPainted, start: performance.getEntriesByName(name).at(-1)?.startTime ?? NaN }),
    mark,
  );
}
