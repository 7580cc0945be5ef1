// What the two Lab turn benches (headless Chromium over the harness, and the real window) share: the capsule of
// 120,000 messages over 600 imported threads of a project (1,000,000 over 5,000 with QM_BENCH_LARGE=1, as many
// to a thread), written straight into the open capsule by sqlite3, the message the person sends, and the in-page
// watch that times a turn.
const LARGE = process.env.QM_BENCH_LARGE === "1";
export const MESSAGES = LARGE ? 1_000_000 : 120_000;
export const THREADS = LARGE ? 5_000 : 600;

const WORDS = ["harbour", "lighthouse", "storm", "keeper", "ledger", "signal", "tide", "beacon", "granite", "compass", "voyage", "anchor"];

export function seedSql(projectId) {
  const words = WORDS.map((w, i) => `SELECT ${i} AS i, '${w}' AS w`).join(" UNION ALL ");
  return `
BEGIN;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${THREADS})
INSERT INTO threads (id, project_id, title, origin, created_at)
  SELECT 1000 + x, ${projectId}, 'Imported thread ' || x, 'manual', '2025-01-01T00:00:00+00:00' FROM n;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${THREADS})
INSERT INTO sessions (id, thread_id, started_at, title, kind)
  SELECT 1000 + x, 1000 + x, '2025-01-01T00:00:00+00:00', NULL, 'chat' FROM n;
CREATE TEMP TABLE words AS ${words};
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${MESSAGES})
INSERT INTO messages (session_id, role, content, created_at)
  SELECT 1001 + (x % ${THREADS}), CASE x % 2 WHEN 0 THEN 'user' ELSE 'assistant' END,
         'Note ' || x || ': the ' || (SELECT w FROM words WHERE i = x % 12) || ' and the ' ||
         (SELECT w FROM words WHERE i = (x / 12) % 12) || ' were logged near the ' ||
         (SELECT w FROM words WHERE i = (x / 144) % 12) || ' on day ' || (x % 365) || '.',
         '2025-01-01T00:00:00+00:00'
  FROM n;
COMMIT;`;
}

// The person's message of a turn: a short question, or with QM_BENCH_LARGE=1 one of about 50 words, as a chat
// message runs (the whole message is the search's query).
export function turnMessage(turn) {
  const question = `What was logged near the lighthouse and the storm, turn ${turn}?`;
  if (!LARGE) return question;
  return (
    `${question} I am going through the keeper's ledger again and want every note where the beacon failed, ` +
    `the tide ran high over the granite and the signal was lost, with the day it happened ` +
    `and whether the voyage went on after the anchor was raised.`
  );
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Installed in the page once the Lab is shown. A click notes its arrival and, from then on, each animation frame
// checks for one more answer bubble than there were; the turn ends once the frame that found it is drawn: a task
// queued from a frame's callback runs after that frame's paint, and at the highest priority where the browser has
// one (Chromium's scheduler), so the reads the turn sends after its answer do not run first and count as the
// answer's. WebKit has no such scheduler and runs a plain timer task. The page benches' figure for "shown" is the
// same. `window.__turn` then holds the start and the end, both on the page's clock.
export const turnWatchScript = `
  const answers = () => document.querySelectorAll('[data-testid="lab-message"][data-role="assistant"]').length;
  const afterFrame = (task) => (globalThis.scheduler?.postTask ? scheduler.postTask(task, { priority: "user-blocking" }) : setTimeout(task, 0));
  window.__turn = null;
  document.addEventListener("click", () => {
    const turn = { start: performance.now(), before: answers(), end: null };
    window.__turn = turn;
    const check = () => {
      if (answers() > turn.before) afterFrame(() => (turn.end = performance.now()));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }, true);`;
