// The drawer's memory tab: the run's saved-memory activation trace, the replays without one memory or without
// all saved memory, and the judgment of a replay.
import type { ModelRun } from "../../lib/runCommands";
import Button from "../../components/Button";
import StatusBanner from "../../components/StatusBanner";
import { vocabularySimilarity, type AblationTarget, type SavedMemorySnapshot } from "./memoryAblation";
import { JUDGMENTS, type Judgment, type ReplayResult } from "./memoryReplay";

export interface MemoryTabProps {
  run: ModelRun;
  snapshot: SavedMemorySnapshot | null;
  /** The replay under way: "all" for all memory, a memory id for one, null for none. */
  replaying: "all" | number | null;
  replayError: string | null;
  replay: ReplayResult | null;
  judgmentRecorded: boolean;
  /** A judgment is being recorded. */
  judging: boolean;
  judgmentError: string | null;
  onReplay: (target: AblationTarget | null) => void;
  onJudge: (judgment: Judgment) => void;
  onOpenComparison: () => void;
  onReviewMemory: (id: number) => void;
}

function Counter({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg border border-slate-200 p-2 text-center dark:border-slate-700">
      <div className="text-xs text-slate-500 dark:text-slate-400">{label}</div>
      <div className="text-sm font-semibold text-slate-900 dark:text-slate-100">{value}</div>
    </div>
  );
}

export default function MemoryTab(props: MemoryTabProps) {
  const { run, snapshot, replaying, replay } = props;
  if (!snapshot) {
    return (
      <p className="text-sm text-slate-600 dark:text-slate-300">
        This run has no saved-memory activation trace. Older runs may predate explainability tracking.
      </p>
    );
  }
  const canReplay = replaying == null && !!run.provider && !!run.model;
  const trace = Array.isArray(snapshot.activation_trace) ? snapshot.activation_trace : [];
  const selected = snapshot.selected_count ?? 0;
  const considered = snapshot.considered_count ?? snapshot.selected_count ?? 0;
  const answer = replay?.answer ?? "";
  const similarity = replay ? Math.round(vocabularySimilarity(run.output_text ?? "", answer) * 100) : 0;
  const lengthChange = replay ? answer.length - (run.output_text ?? "").length : 0;
  return (
    <div className="space-y-4">
      <section className="rounded-lg border border-slate-200 p-3 dark:border-slate-700">
        <h3 className="text-sm font-semibold text-slate-900 dark:text-slate-100">Memory influence comparison</h3>
        <p className="mt-1 text-xs text-slate-600 dark:text-slate-300">
          Replay the recorded prompt and frozen retrieval context with all saved memory removed. This does not reconstruct
          conversational history that was not recorded in the run.
        </p>
        <Button className="mt-2" variant="secondary" disabled={!canReplay} onClick={() => props.onReplay(null)}>
          {replaying === "all" ? "Running comparison..." : "Compare without saved memory"}
        </Button>
        {props.replayError ? (
          <StatusBanner tone="error" className="mt-2">
            {props.replayError}
          </StatusBanner>
        ) : null}
      </section>

      <div className="grid grid-cols-4 gap-2">
        <Counter label="Considered" value={String(considered)} />
        <Counter label="Selected" value={String(selected)} />
        <Counter label="Excluded" value={String(snapshot.excluded_count ?? 0)} />
        <Counter label="Context cost" value={`${snapshot.token_estimate ?? 0} tok`} />
      </div>
      {snapshot.truncated ? (
        <StatusBanner tone="warning">The memory payload hit an item or character limit. Review excluded reasons below.</StatusBanner>
      ) : null}

      {replay ? (
        <section className="rounded-lg border border-blue-200 bg-blue-50/50 p-3 dark:border-blue-900 dark:bg-blue-950/30" data-testid="replay-result">
          <p className="text-sm font-semibold text-slate-900 dark:text-slate-100">
            {`${replay.target ? `Without memory #${replay.target.id}` : "Without all saved memory"} · run #${replay.replayRunId}`}
          </p>
          <p className="text-xs text-slate-600 dark:text-slate-300">
            {`Vocabulary similarity ${similarity}% · length change ${lengthChange.toLocaleString()} characters`}
          </p>
          <pre className="mt-2 max-h-64 overflow-auto whitespace-pre-wrap break-words rounded bg-white p-2 text-xs text-slate-800 dark:bg-slate-950 dark:text-slate-200">
            {answer}
          </pre>
          <p className="mt-2 text-sm text-slate-800 dark:text-slate-200">
            {`Compared with the original, ${replay.target ? "this memory" : "the saved-memory layer"} was:`}
          </p>
          <div className="mt-1 flex flex-wrap gap-2">
            {JUDGMENTS.map((judgment) => (
              <Button key={judgment} variant="secondary" disabled={props.judgmentRecorded || props.judging} onClick={() => props.onJudge(judgment)}>
                {judgment}
              </Button>
            ))}
            <Button variant="secondary" onClick={props.onOpenComparison}>
              Open paired comparison
            </Button>
          </div>
          {props.judgmentError ? (
            <StatusBanner tone="error" className="mt-2">
              {props.judgmentError}
            </StatusBanner>
          ) : null}
        </section>
      ) : null}

      {trace.length === 0 ? (
        <p className="text-sm text-slate-600 dark:text-slate-300">This run contains selected-memory metadata but no full activation trace.</p>
      ) : (
        <ul className="space-y-2">
          {trace.map((entry) => {
            const isSelected = typeof entry.decision === "string" && entry.decision.startsWith("selected");
            return (
              <li key={entry.id} className="rounded-lg border border-slate-200 p-3 text-sm dark:border-slate-700" data-testid="trace-entry">
                <p className="font-medium text-slate-900 dark:text-slate-100">{`#${entry.id} · ${entry.key}`}</p>
                <p className="text-xs text-slate-600 dark:text-slate-300">
                  {`${entry.decision ?? ""}${entry.selection_rank != null ? ` #${entry.selection_rank}` : ""}`}
                </p>
                <p className="text-xs text-slate-500 dark:text-slate-400">
                  {`${entry.type ?? ""} · ${entry.scope}${entry.scope_id != null ? `:${entry.scope_id}` : ""} · confidence ${entry.confidence ?? "-"}${entry.pinned ? " · pinned" : ""}`}
                </p>
                {entry.value_preview ? <p className="mt-1 break-words text-slate-800 dark:text-slate-200">{entry.value_preview}</p> : null}
                <p className="mt-1 text-xs text-slate-600 dark:text-slate-300">{`Why: ${entry.reason ?? ""}`}</p>
                {isSelected ? (
                  <div className="mt-2 flex gap-2">
                    <Button
                      variant="secondary"
                      disabled={!canReplay}
                      onClick={() => props.onReplay({ id: entry.id, key: entry.key, scope: entry.scope })}
                    >
                      {replaying === entry.id ? "Comparing..." : "Compare without this memory"}
                    </Button>
                    <a
                      href={`/memory?itemId=${entry.id}`}
                      className="self-center text-xs text-blue-600 underline dark:text-blue-400"
                      onClick={(event) => {
                        event.preventDefault();
                        props.onReviewMemory(entry.id);
                      }}
                    >
                      Review memory
                    </a>
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
