// The detail column of the Saved Memory page: one item's actions, observed behaviour, metadata, editor, injection
// check, flow actions, lifecycle and decision log. Values, previews and decision data are shown as text.
import Button from "../components/Button";
import Card from "../components/Card";
import CollapsibleRegion from "../components/CollapsibleRegion";
import { TextAreaField, TextField } from "../components/fields";
import type { MemoryActivationStats, SavedMemoryDecision, SavedMemoryInjection, SavedMemoryItem } from "../lib/memoryCommands";
import MemoryFields from "./MemoryFields";
import { wordLabel } from "./proposalInbox";
import { formComplete, type MemoryFormFields } from "./savedMemoryEditor";
import { behaviourWarnings, confidenceLabel, dateLabel, dateTimeLabel, selectionRate } from "./savedMemoryView";
import ToneChip from "./ToneChip";

export interface InjectionCheckState {
  projectIdText: string;
  threadIdText: string;
  prompt: string;
}

/** Whether the activation statistics have answered; before they have (or after they failed) no count is shown. */
export type StatsState = "loading" | "answered" | "failed";

export interface SavedMemoryDetailProps {
  item: SavedMemoryItem | null;
  stats: MemoryActivationStats | undefined;
  statsState: StatsState;
  decisions: SavedMemoryDecision[];
  decisionsLoading: boolean;
  editor: MemoryFormFields;
  onEditorChange: (fields: MemoryFormFields) => void;
  advancedOpen: boolean;
  onAdvancedToggle: () => void;
  busy: boolean;
  onConfirm: (item: SavedMemoryItem) => void;
  onDeprecate: (item: SavedMemoryItem) => void;
  onSave: (item: SavedMemoryItem) => void;
  injection: InjectionCheckState;
  onInjectionChange: (state: InjectionCheckState) => void;
  checkResult: SavedMemoryInjection | null;
  checking: boolean;
  onCheck: () => void;
  onTestItem: (item: SavedMemoryItem) => void;
  onSelectInjected: (itemId: number) => void;
  onReviewProposals: () => void;
}

const NOTE =
  "Activation counts come from recorded runs. Influence labels are human judgments from paired ablation comparisons and do not prove causality.";

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg border border-slate-200 p-2 dark:border-slate-800">
      <p className="text-xs text-slate-500 uppercase dark:text-slate-400">{label}</p>
      <p className="text-sm font-semibold break-words">{value}</p>
    </div>
  );
}

export default function SavedMemoryDetail(props: SavedMemoryDetailProps) {
  const { item, stats, busy } = props;
  if (item == null) {
    return (
      <section aria-label="Saved memory detail">
        <Card>
          <p className="text-sm text-slate-500 dark:text-slate-400">Select a saved memory card.</p>
        </Card>
      </section>
    );
  }
  const count = (value: number | undefined) => String(value ?? 0);
  const result = props.checkResult;
  const warnings = props.statsState === "answered" ? behaviourWarnings(item.status, stats) : [];

  return (
    <section aria-label="Saved memory detail" className="flex min-w-0 flex-col gap-3">
      <Card>
        <div className="flex flex-col gap-3 sm:flex-row sm:items-start sm:justify-between">
          <div className="min-w-0">
            <div className="flex flex-wrap items-center gap-2">
              <h2 className="text-lg font-semibold">Memory #{item.id}</h2>
              <ToneChip tone={item.status === "active" ? "green" : "amber"}>{item.status}</ToneChip>
              <ToneChip>{wordLabel(item.type)}</ToneChip>
              <ToneChip>
                {item.scope}
                {item.scope_id != null ? `:${item.scope_id}` : ""}
              </ToneChip>
              {item.pinned ? <ToneChip tone="blue">pinned</ToneChip> : null}
            </div>
            <p className="mt-1 text-sm break-words text-slate-700 dark:text-slate-200">{item.key}</p>
          </div>
          <div className="flex flex-wrap gap-2">
            <Button variant="secondary" disabled={busy} onClick={() => props.onConfirm(item)}>
              Confirm
            </Button>
            <Button variant="secondary" disabled={busy || item.status === "deprecated"} onClick={() => props.onDeprecate(item)}>
              Deprecate
            </Button>
            <Button disabled={busy || !formComplete(props.editor)} onClick={() => props.onSave(item)}>
              Save
            </Button>
          </div>
        </div>
      </Card>

      <CollapsibleRegion storageKey="saved-memory:observed-behavior-collapsed" title="Observed memory behavior" defaultCollapsed>
        <Card>
          {props.statsState !== "answered" ? (
            <p className="text-sm text-slate-500 dark:text-slate-400">
              {props.statsState === "loading" ? "Loading observed behavior..." : "Observed behavior could not be loaded."}
            </p>
          ) : (
            <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
              <Tile label="Considered" value={count(stats?.considered_count)} />
              <Tile label="Selected" value={count(stats?.selected_count)} />
              <Tile label="Excluded" value={count(stats?.excluded_count)} />
              <Tile label="Suppressed" value={count(stats?.suppressed_count)} />
              <Tile label="Selection rate" value={selectionRate(stats)} />
              <Tile label="Context chars" value={(stats?.selected_chars ?? 0).toLocaleString()} />
              <Tile label="Helpful" value={count(stats?.helpful_count)} />
              <Tile label="Harmful" value={count(stats?.harmful_count)} />
              <Tile label="Irrelevant" value={count(stats?.irrelevant_count)} />
              <Tile label="Unclear" value={count(stats?.unclear_count)} />
              <Tile label="Last considered" value={dateLabel(stats?.last_considered_at)} />
            </div>
          )}
          <p className="mt-2 text-xs text-slate-500 dark:text-slate-400">{NOTE}</p>
          {warnings.map((warning) => (
            <p key={warning} role="note" className="mt-2 rounded-md bg-amber-50 p-2 text-xs text-amber-900 dark:bg-amber-950/40 dark:text-amber-200">
              {warning}
            </p>
          ))}
        </Card>
      </CollapsibleRegion>

      <CollapsibleRegion storageKey="saved-memory:metadata-cards-collapsed" title="Memory metadata" defaultCollapsed>
        <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
          <Tile label="Confidence" value={confidenceLabel(item.confidence)} />
          <Tile label="Source" value={`${item.source_kind}${item.source_id != null ? ` #${item.source_id}` : ""}`} />
          <Tile label="Confirmed" value={dateLabel(item.last_confirmed_at)} />
          <Tile label="Decisions" value={String(props.decisions.length)} />
        </div>
      </CollapsibleRegion>

      <Card>
        <MemoryFields
          fields={props.editor}
          onChange={props.onEditorChange}
          withStatus
          advanced={props.advancedOpen}
          withExpiry
          advancedToggle={
            <div>
              <Button variant="secondary" aria-expanded={props.advancedOpen} onClick={props.onAdvancedToggle}>
                Advanced Fields
              </Button>
            </div>
          }
        />
      </Card>

      <Card>
        <h3 className="text-sm font-semibold">Injection Check</h3>
        <p className="mb-2 text-xs text-slate-500 dark:text-slate-400">Preview exactly which saved memories would be available for a model call.</p>
        <div className="grid gap-2 sm:grid-cols-2">
          <TextField
            compact
            label="Project id"
            value={props.injection.projectIdText}
            onChange={(projectIdText) => props.onInjectionChange({ ...props.injection, projectIdText })}
          />
          <TextField
            compact
            label="Thread id"
            value={props.injection.threadIdText}
            onChange={(threadIdText) => props.onInjectionChange({ ...props.injection, threadIdText })}
          />
        </div>
        <div className="mt-2">
          <TextAreaField
            label="Prompt"
            rows={3}
            value={props.injection.prompt}
            onChange={(prompt) => props.onInjectionChange({ ...props.injection, prompt })}
          />
        </div>
        <div className="mt-2 flex flex-wrap items-center gap-3">
          <Button variant="secondary" disabled={props.checking} onClick={props.onCheck}>
            Check
          </Button>
          <span className="text-xs text-slate-600 dark:text-slate-300" data-testid="injection-figures">
            {`items: ${result?.selected_count ?? "-"} tokens: ${result?.token_estimate ?? "-"} chars: ${result?.total_chars ?? "-"} truncated: ${result?.truncated ? "yes" : "no"}`}
          </span>
        </div>
        {result ? (
          result.items.length === 0 ? (
            <p className="mt-2 text-sm text-slate-500 dark:text-slate-400">No saved memory selected for this draft.</p>
          ) : (
              <ul className="mt-2 flex flex-col gap-1" aria-label="Injected memory">
                {result.items.map((candidate) => (
                  <li key={candidate.id}>
                    <button
                      type="button"
                      onClick={() => props.onSelectInjected(candidate.id)}
                      className="w-full rounded-md border border-slate-200 p-2 text-left text-sm hover:border-slate-300 dark:border-slate-800 dark:hover:border-slate-700"
                    >
                      <span className="font-medium break-words">{candidate.key}</span>{" "}
                      <span className="text-xs text-slate-500 dark:text-slate-400">
                        ({candidate.type}, {candidate.scope})
                      </span>
                      <span className="line-clamp-2 block text-xs break-words text-slate-600 dark:text-slate-300">
                        {candidate.value_preview}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )
          ) : null}
        </Card>

        <Card>
          <h3 className="mb-2 text-sm font-semibold">Flow Actions</h3>
          <div className="flex flex-wrap gap-2">
            <Button variant="secondary" onClick={props.onReviewProposals}>
              Review pending proposals
            </Button>
            <Button variant="secondary" disabled={props.checking} onClick={() => props.onTestItem(item)}>
              Test this memory in injection
            </Button>
          </div>
        </Card>

        <Card>
          <h3 className="mb-2 text-sm font-semibold">Lifecycle</h3>
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
            <dt className="text-slate-500 dark:text-slate-400">created</dt>
            <dd>{dateTimeLabel(item.created_at)}</dd>
            <dt className="text-slate-500 dark:text-slate-400">updated</dt>
            <dd>{dateTimeLabel(item.updated_at)}</dd>
            <dt className="text-slate-500 dark:text-slate-400">expires</dt>
            <dd>{dateTimeLabel(item.expires_at)}</dd>
            <dt className="text-slate-500 dark:text-slate-400">tags</dt>
            <dd className="break-words">{item.tags || "-"}</dd>
          </dl>
        </Card>

        <Card>
          <h3 className="mb-2 text-sm font-semibold">Decision Log</h3>
          {props.decisionsLoading ? (
            <p className="text-sm text-slate-500 dark:text-slate-400">Loading decisions...</p>
          ) : props.decisions.length === 0 ? (
            <p className="text-sm text-slate-500 dark:text-slate-400">No decision records yet.</p>
          ) : (
            <ol className="flex flex-col gap-2" aria-label="Decision log">
              {props.decisions.map((decision) => (
                <li key={decision.id} className="border-l-2 border-slate-200 pl-3 dark:border-slate-700">
                  <p className="text-xs text-slate-500 dark:text-slate-400">
                    <span className="font-semibold text-slate-800 dark:text-slate-100">{decision.action.replaceAll("_", " ")}</span>{" "}
                    {dateTimeLabel(decision.created_at)}
                  </p>
                  <p className="text-sm break-words">{decision.summary}</p>
                  {decision.data_json ? (
                    <pre className="mt-1 max-h-64 overflow-auto rounded-md bg-slate-50 p-2 font-mono text-xs break-words whitespace-pre-wrap dark:bg-slate-950">
                      {decision.data_json}
                    </pre>
                  ) : null}
                </li>
              ))}
            </ol>
          )}
        </Card>
      </section>
    );
  }
