// The drawer's read-only tabs: overview, comparison group, documents, lineage, logs and the raw row.
import type { ReactNode } from "react";
import type { ModelRun, RunGroupWithItems, RunLog, RunSource } from "../../lib/runCommands";
import { parseContextPack } from "../../lib/contextPack";
import { parseJsonObject } from "./memoryAblation";
import CopyButton from "./CopyButton";

export function localTime(at: string | null | undefined): string {
  if (!at) return "—";
  const time = new Date(at);
  return Number.isNaN(time.getTime()) ? at : time.toLocaleString();
}

/** A stored JSON document re-indented; the raw text when it is not JSON, "—" when empty. */
export function prettyDocument(text: string | null | undefined): string {
  if (text == null || text.trim() === "") return "—";
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

function Pre({ children }: { children: ReactNode }) {
  return (
    <pre className="max-h-[60vh] overflow-auto whitespace-pre-wrap break-words rounded-lg bg-slate-50 p-3 text-xs text-slate-800 dark:bg-slate-950 dark:text-slate-200">
      {children}
    </pre>
  );
}

function Heading({ children, actions }: { children: ReactNode; actions?: ReactNode }) {
  return (
    <div className="mb-2 flex items-center justify-between gap-2">
      <h3 className="text-sm font-semibold text-slate-900 dark:text-slate-100">{children}</h3>
      {actions}
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <dt className="text-xs uppercase tracking-wide text-slate-500 dark:text-slate-400">{label}</dt>
      <dd className="text-sm text-slate-900 dark:text-slate-100">{children}</dd>
    </div>
  );
}

/** The run's error text, else its output text, else its output document; a blank text counts as none. */
export function runOutcomeText(run: Pick<ModelRun, "error_text" | "output_text" | "output_json">): string {
  for (const text of [run.error_text, run.output_text, run.output_json]) {
    if (text != null && text.trim() !== "") return text;
  }
  return "No output captured yet.";
}

const dash = (value: number | null | undefined) => (value == null ? "—" : String(value));

export function OverviewTab({ run }: { run: ModelRun }) {
  return (
    <div className="space-y-4">
      <dl className="grid grid-cols-2 gap-3">
        <Field label="Created">{localTime(run.created_at)}</Field>
        <Field label="Updated">{localTime(run.updated_at)}</Field>
        <Field label="Tokens">{`in: ${dash(run.tokens_in)} / out: ${dash(run.tokens_out)}`}</Field>
        <Field label="Duration">{run.duration_ms == null ? "—" : `${run.duration_ms} ms`}</Field>
      </dl>
      {run.error_text ? (
        <section>
          <Heading>⚠️ Error</Heading>
          <Pre>{run.error_text}</Pre>
        </section>
      ) : null}
      {run.output_text ? (
        <section>
          <Heading>✓ Output</Heading>
          <Pre>{run.output_text}</Pre>
        </section>
      ) : null}
    </div>
  );
}

export function ComparisonTab({ group, runs }: { group: RunGroupWithItems | null; runs: ModelRun[] }) {
  if (!group) return <p className="text-sm text-slate-600 dark:text-slate-300">This run is not part of a comparison group.</p>;
  return (
    <div className="space-y-3">
      <div>
        <h3 className="text-sm font-semibold text-slate-900 dark:text-slate-100">{`Group #${group.group.id} (${group.group.group_type})`}</h3>
        <p className="text-xs text-slate-500 dark:text-slate-400">{localTime(group.group.created_at)}</p>
      </div>
      {runs.map((run) => {
        const item = group.items.find((entry) => entry.run_id === run.id);
        return (
          <div key={run.id} className="rounded-lg border border-slate-200 p-3 dark:border-slate-700" data-testid="group-run">
            <div className="flex items-center justify-between gap-2 text-sm font-medium text-slate-900 dark:text-slate-100">
              <span>{`Run #${run.id}${item?.model ? ` — ${item.model}` : ""}`}</span>
              <span className="text-xs">{run.status}</span>
            </div>
            <p className="text-xs text-slate-500 dark:text-slate-400">
              {`mode: ${run.mode}${run.provider ? ` | provider: ${run.provider}` : ""}${run.model ? ` | model: ${run.model}` : ""}`}
            </p>
            <p className="mt-1 whitespace-pre-wrap break-words text-sm text-slate-700 dark:text-slate-200">
              {runOutcomeText(run)}
            </p>
          </div>
        );
      })}
    </div>
  );
}

export function DocumentTab({ title, copyLabel, text, pretty = true }: { title: string; copyLabel: string; text: string | null; pretty?: boolean }) {
  const shown = pretty ? prettyDocument(text) : text && text.trim() !== "" ? text : "—";
  return (
    <section>
      <Heading actions={<CopyButton text={text ?? ""} label={copyLabel} />}>{title}</Heading>
      <Pre>{shown}</Pre>
    </section>
  );
}

function text(value: unknown): string {
  if (value == null || value === "") return "-";
  return typeof value === "string" ? value : String(value);
}

export function LineageTab({ run, sources }: { run: ModelRun; sources: RunSource[] }) {
  const retrieval = parseJsonObject(run.retrieval_json);
  const debug = retrieval?.debug as Record<string, unknown> | null | undefined;
  const weights = debug?.blend_weights as Record<string, unknown> | null | undefined;
  const topHits = Array.isArray(retrieval?.top_hits) ? (retrieval.top_hits as Array<Record<string, unknown>>) : [];
  const components = topHits[0]?.score_components as Record<string, unknown> | null | undefined;
  const pack = parseContextPack(run.context_pack).payload;
  const ids = [
    ["session_id", run.session_id],
    ["thread_id", run.thread_id],
    ["project_id", run.project_id],
  ]
    .filter(([, value]) => value != null)
    .map(([name, value]) => ` | ${name}: ${value}`)
    .join("");
  return (
    <div className="space-y-4 text-sm text-slate-800 dark:text-slate-200">
      <section>
        <Heading>Lineage Chain</Heading>
        <p>{["request_json", "retrieval_json", "context_pack", "run output"].join(" -> ")}</p>
        <p className="text-xs text-slate-500 dark:text-slate-400">{`run_id: ${run.id}${ids}`}</p>
      </section>
      <section>
        <Heading>Retrieval Snapshot</Heading>
        <ul className="space-y-0.5 text-xs">
          <li>{`query: ${text(retrieval?.query)}`}</li>
          <li>{`mode: ${text(retrieval?.requested_mode)} -> ${text(retrieval?.mode)}`}</li>
          <li>{`hits: ${typeof retrieval?.hit_count === "number" ? retrieval.hit_count : sources.length}`}</li>
          {components ? <li>{`blend: ${text(components.blend_version)} (lex/cov/rec)`}</li> : null}
          {debug ? (
            <>
              <li>{`fallback: ${debug.fallback_applied ? "yes" : "no"}${debug.fallback_reason ? ` (${String(debug.fallback_reason)})` : ""}`}</li>
              <li>{`candidate pool: ${text(debug.candidate_pool_size)}`}</li>
              <li>{`weights: L ${text(weights?.lexical)} / C ${text(weights?.coverage)} / R ${text(weights?.recency)}`}</li>
            </>
          ) : null}
        </ul>
      </section>
      <section>
        <Heading>Context Pack</Heading>
        <ul className="space-y-0.5 text-xs">
          <li>{`schema: ${text(pack?.schema_version)}`}</li>
          <li>{`token est: ${text(pack?.token_estimate)}`}</li>
          <li>{`selected: ${text(pack?.source_count)}`}</li>
        </ul>
      </section>
      <section>
        <Heading>{`Run Sources (${sources.length})`}</Heading>
        {sources.length === 0 ? (
          <p className="text-xs text-slate-500 dark:text-slate-400">No run_sources attached.</p>
        ) : (
          <ul className="space-y-2">
            {sources.map((source) => (
              <li key={source.message_id} className="rounded-md border border-slate-200 p-2 text-xs dark:border-slate-700">
                <p>{`#${source.rank ?? "-"} message ${source.message_id}${source.score != null ? ` | score ${source.score.toFixed(4)}` : ""}`}</p>
                <p>{`${source.project_name} / ${source.thread_title}`}</p>
                <p className="text-slate-500 dark:text-slate-400">{localTime(source.created_at)}</p>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

export function LogsTab({ logs }: { logs: RunLog[] }) {
  if (logs.length === 0) return <p className="text-sm text-slate-600 dark:text-slate-300">No logs.</p>;
  return (
    <ul className="space-y-3">
      {logs.map((log) => (
        <li key={log.id} className="rounded-lg border border-slate-200 p-3 text-sm dark:border-slate-700">
          <div className="flex items-center gap-2 text-xs">
            <span className="font-semibold uppercase">{log.level}</span>
            <span className="text-slate-500 dark:text-slate-400">{localTime(log.created_at)}</span>
          </div>
          <p className="mt-1 break-words text-slate-800 dark:text-slate-200">{log.message}</p>
          {log.data_json ? (
            <div className="mt-2">
              <div className="mb-1 flex justify-end">
                <CopyButton text={log.data_json} label="Copy log data_json" />
              </div>
              <Pre>{prettyDocument(log.data_json)}</Pre>
            </div>
          ) : null}
        </li>
      ))}
    </ul>
  );
}

export function RawTab({ run }: { run: ModelRun }) {
  const raw = JSON.stringify(run, null, 2);
  return (
    <section>
      <Heading actions={<CopyButton text={raw} label="Copy raw run" />}>Raw Run Data</Heading>
      <Pre>{raw}</Pre>
    </section>
  );
}
