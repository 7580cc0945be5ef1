// Runs cut off by a reload or a crash during their model call stay "running" for ever: no turn is left to finish
// them, since one program per user runs turns and a reload starts this window afresh. When the Lab loads, each
// run still "running" that no turn of this window holds is finished "failed" with a short reason.
import { finishRun, isRunInFlight, listRuns, runCreationsSettled } from "../lib/runCommands";

export const INTERRUPTED_RUN_TEXT = "Interrupted: the model call did not finish (the window was reloaded or closed).";
const SWEEP_LIMIT = 500;

/** Finishes the orphaned "running" runs; resolves with their ids. A run whose finish fails is left as it is. */
export async function finishInterruptedRuns(): Promise<number[]> {
  const running = await listRuns({ status: "running", limit: SWEEP_LIMIT, offset: 0 });
  // A turn of this window may be storing its run right now: its id counts as held once it is known.
  await runCreationsSettled();
  const orphans = running.filter((run) => run.status === "running" && !isRunInFlight(run.id));
  const finished = await Promise.all(
    orphans.map((run) =>
      finishRun(run.id, { status: "failed", output_text: null, output_json: null, error_text: INTERRUPTED_RUN_TEXT, duration_ms: null, tokens_in: null, tokens_out: null }).then(
        () => run.id,
        () => null,
      ),
    ),
  );
  return finished.filter((id): id is number => id != null);
}
