// The inbox's detail column: one proposal's header and actions, its summary cards, the lineage of its source run,
// its payload and its audit trail. Payload, notes and audit data come from imports and models: shown as text only.
import Button from "../components/Button";
import Card from "../components/Card";
import EmptyState from "../components/EmptyState";
import type { ModelRun, RunSource } from "../lib/runCommands";
import type { MemoryProposal, MemoryProposalAction } from "../lib/memoryCommands";
import {
  actionTone,
  applyBlocked,
  auditDataDisplay,
  payloadFields,
  readProposalPayload,
  statusTone,
  wordLabel,
} from "./proposalInbox";
import { LINEAGE_SOURCE_LIMIT, lineageFigures, moreSourcesText, sourceLine } from "./proposalLineage";
import ToneChip from "./ToneChip";
import { localDateTimeText } from "./localDates";

export interface LineageState {
  loading: boolean;
  /** The run the state belongs to; null when the selection has no source run. */
  runId: number | null;
  run: ModelRun | null;
  sources: RunSource[];
}

export interface ProposalDetailProps {
  proposal: MemoryProposal | null;
  actions: MemoryProposalAction[];
  lineage: LineageState;
  busy: boolean;
  expandedActions: ReadonlySet<number>;
  onToggleAction: (actionId: number) => void;
  onReview: (proposal: MemoryProposal, status: "accepted" | "rejected") => void;
  onApply: (proposal: MemoryProposal) => void;
  onRevert: (proposal: MemoryProposal) => void;
  onInspectMemory: () => void;
}

function localTime(text: string | null): string {
  if (text == null || text === "") return "";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : localDateTimeText(date);
}

const PRE_CLASSES =
  "max-h-[32rem] overflow-auto rounded-lg bg-slate-50 p-3 font-mono text-xs break-words whitespace-pre-wrap text-slate-800 dark:bg-slate-950 dark:text-slate-200";

export default function ProposalDetail(props: ProposalDetailProps) {
  const { proposal, actions, lineage, busy } = props;
  if (proposal == null) {
    return (
      <section aria-label="Proposal detail">
        <EmptyState
          title="Select a proposal"
          description="Choose an item from the review queue to inspect payload, provenance, actions, and apply/revert controls."
        />
      </section>
    );
  }

  const reading = readProposalPayload(proposal.payload_json);
  // The statement leads the card; its line is not repeated among the fields.
  const fields = payloadFields(proposal.payload_json).filter((field) => reading.statement == null || field.path !== "memory_item.value");
  const savedMemoryNotAccepted = proposal.proposal_type === "saved_memory" && proposal.status !== "accepted";
  const lineageReady = lineage.runId === proposal.source_run_id && !lineage.loading;
  const sourceCount = lineageReady ? lineage.sources.length : 0;

  return (
    <section aria-label="Proposal detail" className="flex min-w-0 flex-col gap-3">
      <Card>
        <div className="flex flex-col gap-3 sm:flex-row sm:items-start sm:justify-between">
          <div className="min-w-0">
            <div className="flex flex-wrap items-center gap-2">
              <h2 className="text-lg font-semibold">Proposal #{proposal.id}</h2>
              <ToneChip tone={statusTone(proposal.status)}>{proposal.status}</ToneChip>
              <span className="text-sm text-slate-600 dark:text-slate-300">{wordLabel(proposal.proposal_type)}</span>
              <span className="text-sm text-slate-500 dark:text-slate-400">{proposal.target_scope}</span>
            </div>
            <p className="mt-1 text-sm break-words text-slate-700 dark:text-slate-200">
              <span>{reading.targetName ?? "No target name"}</span>
              {reading.targetId != null ? ` (${reading.targetId})` : ""}
              <span className="text-slate-500 dark:text-slate-400"> created {localTime(proposal.created_at)}</span>
            </p>
          </div>
          <div className="flex flex-wrap gap-2">
            <Button disabled={busy || proposal.status === "accepted"} onClick={() => props.onReview(proposal, "accepted")}>
              Accept
            </Button>
            <Button
              variant="secondary"
              disabled={busy || proposal.status === "rejected"}
              onClick={() => props.onReview(proposal, "rejected")}
            >
              Reject
            </Button>
            <Button
              variant="secondary"
              disabled={busy || applyBlocked(proposal)}
              title={savedMemoryNotAccepted ? "Accept saved memory proposals before applying them." : undefined}
              onClick={() => props.onApply(proposal)}
            >
              Apply
            </Button>
            <Button
              variant="secondary"
              disabled={busy || proposal.status !== "applied"}
              onClick={() => props.onRevert(proposal)}
            >
              Revert Apply
            </Button>
            {proposal.status === "applied" && proposal.proposal_type === "saved_memory" ? (
              <Button variant="secondary" onClick={props.onInspectMemory}>
                Inspect Memory
              </Button>
            ) : null}
          </div>
        </div>
      </Card>

      <div className="grid gap-3 sm:grid-cols-3">
        <Card>
          <p className="text-xs font-semibold tracking-wide text-slate-500 uppercase dark:text-slate-400">Requested</p>
          <p className="text-sm font-medium">{reading.requestedActions.length} actions</p>
          <ul className="mt-1 text-xs break-words text-slate-600 dark:text-slate-300">
            {reading.requestedActions.slice(0, 3).map((action, index) => (
              <li key={index}>{wordLabel(action)}</li>
            ))}
          </ul>
        </Card>
        <Card>
          <p className="text-xs font-semibold tracking-wide text-slate-500 uppercase dark:text-slate-400">Source</p>
          <p className="text-sm font-medium">{proposal.source_run_id != null ? `Run #${proposal.source_run_id}` : "Manual"}</p>
          <p className="text-xs text-slate-600 dark:text-slate-300">{sourceCount} sources</p>
        </Card>
        <Card>
          <p className="text-xs font-semibold tracking-wide text-slate-500 uppercase dark:text-slate-400">Audit</p>
          <p className="text-sm font-medium">{actions.length} events</p>
          <p className="text-xs text-slate-600 dark:text-slate-300">
            {proposal.reviewed_at ? `reviewed ${localTime(proposal.reviewed_at)}` : "not reviewed"}
          </p>
        </Card>
      </div>

      {proposal.source_run_id != null ? (
        <Card>
          <h3 className="mb-1 text-sm font-semibold">Lineage</h3>
          <LineageBody runId={proposal.source_run_id} lineage={lineage} ready={lineageReady} />
        </Card>
      ) : null}

      <Card>
        <h3 className="mb-2 text-sm font-semibold">Proposed change</h3>
        {reading.statement != null ? <p className="mb-2 text-base break-words whitespace-pre-wrap">{reading.statement}</p> : null}
        {fields.length > 0 ? (
          <dl className="grid grid-cols-[minmax(7rem,max-content)_minmax(0,1fr)] gap-x-3 gap-y-1 text-sm">
            {fields.map((field, index) => (
              <div key={`${field.label}-${index}`} className="contents">
                <dt className="text-slate-600 dark:text-slate-300">{field.label}</dt>
                <dd className="break-words whitespace-pre-wrap">{field.value}</dd>
              </div>
            ))}
          </dl>
        ) : null}
        {/* The whole document stays one click away; a payload that is no JSON object has only this. */}
        <details className="mt-2" open={fields.length === 0}>
          <summary className="cursor-pointer text-sm font-semibold">Payload JSON</summary>
          <pre className={`${PRE_CLASSES} mt-1`}>{reading.display}</pre>
        </details>
      </Card>

      <Card>
        <h3 className="mb-2 text-sm font-semibold">Audit Trail</h3>
        {actions.length === 0 ? (
          <p className="text-sm text-slate-500 dark:text-slate-400">No actions yet.</p>
        ) : (
          <ol className="flex flex-col gap-3" aria-label="Audit trail">
            {actions.map((action) => (
              <AuditEntry
                key={action.id}
                action={action}
                expanded={props.expandedActions.has(action.id)}
                onToggle={() => props.onToggleAction(action.id)}
              />
            ))}
          </ol>
        )}
      </Card>
    </section>
  );
}

function LineageBody({ runId, lineage, ready }: { runId: number; lineage: LineageState; ready: boolean }) {
  if (!ready) return <p className="text-sm text-slate-500 dark:text-slate-400">Loading source run lineage...</p>;
  const run = lineage.run;
  if (run == null) return <p className="text-sm">Source run #{runId} not found.</p>;
  const figures = lineageFigures(run, lineage.sources);
  const more = moreSourcesText(lineage.sources.length);
  return (
    <div className="flex flex-col gap-1 text-sm break-words">
      <p>
        run #{run.id} | {run.status}
        {run.model ? ` | ${run.model}` : ""}
      </p>
      <p>
        retrieval hits: {figures.hitCount} | context sources: {figures.contextSources}
      </p>
      <p>
        retrieval mode: {figures.retrievalMode} | context token est: {figures.tokenEstimate} | sources attached:{" "}
        {lineage.sources.length}
      </p>
      {lineage.sources.length > 0 ? (
        <ul className="mt-1 flex flex-col gap-0.5 text-xs text-slate-600 dark:text-slate-300">
          {lineage.sources.slice(0, LINEAGE_SOURCE_LIMIT).map((source, index) => {
            const line = sourceLine(source);
            return (
              <li key={`${source.message_id}-${index}`}>
                {line.reference}
                {line.score != null ? ` ${line.score}` : ""} {line.place}
              </li>
            );
          })}
        </ul>
      ) : null}
      {more ? <p className="text-xs text-slate-500 dark:text-slate-400">{more}</p> : null}
    </div>
  );
}

function AuditEntry({ action, expanded, onToggle }: { action: MemoryProposalAction; expanded: boolean; onToggle: () => void }) {
  const data = action.data_json != null && action.data_json !== "" ? auditDataDisplay(action.data_json) : null;
  return (
    <li className="flex flex-col gap-1 border-l-2 border-slate-200 pl-3 dark:border-slate-700">
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <ToneChip tone={actionTone(action.action)}>{action.action}</ToneChip>
        <span className="text-slate-500 dark:text-slate-400">
          {localTime(action.created_at)}
          {action.actor ? ` | actor: ${action.actor}` : ""}
        </span>
      </div>
      {action.notes ? <p className="text-sm break-words">{action.notes}</p> : null}
      {data ? (
        <>
          <pre className={PRE_CLASSES}>{data.head != null && !expanded ? data.head : data.full}</pre>
          {data.head != null ? (
            <div>
              <Button variant="secondary" onClick={onToggle}>
                {expanded ? "Collapse JSON" : "Expand JSON"}
              </Button>
            </div>
          ) : null}
        </>
      ) : null}
    </li>
  );
}
