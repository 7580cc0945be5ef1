// The inbox's queue column: status buttons and filters, the active-filter chips, the bulk bar and the proposal rows.
import { useEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode } from "react";
import { Funnel, Inbox } from "lucide-react";
import Button from "../components/Button";
import CollapsibleRegion from "../components/CollapsibleRegion";
import EmptyState from "../components/EmptyState";
import LoadingIndicator from "../components/LoadingIndicator";
import { useRovingList } from "../hooks/useRovingList";
import { useWindowedRows } from "../hooks/useWindowedRows";
import type { MemoryProposal, ProposalActorCount } from "../lib/memoryCommands";
import {
  DEFAULT_PROPOSAL_FILTERS,
  PROPOSAL_SCOPES,
  PROPOSAL_STATUSES,
  PROPOSAL_TYPES,
  QUEUE_CONTROLS_KEY,
  readProposalPayload,
  requestedActionsLine,
  statusTone,
  targetLine,
  wordLabel,
  type BulkOperation,
  type ProposalFilters,
  type ProposalScopeFilter,
  type ProposalTypeFilter,
} from "./proposalInbox";
import ToneChip from "./ToneChip";
import { localDateText } from "./localDates";

function createdDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : localDateText(date);
}

export interface ProposalQueueProps {
  proposals: MemoryProposal[];
  /** Whether any list load has answered: before that the queue is loading or its load failed, never empty. */
  listAnswered: boolean;
  listLoading: boolean;
  actors: ProposalActorCount[];
  filters: ProposalFilters;
  onFiltersChange: (filters: ProposalFilters) => void;
  filterPanelOpen: boolean;
  filtersActive: boolean;
  ticked: ReadonlySet<number>;
  onTickedChange: (ticked: ReadonlySet<number>) => void;
  selectedId: number | null;
  onSelect: (proposalId: number) => void;
  previewId: number | null;
  onPreviewChange: (proposalId: number | null) => void;
  busy: boolean;
  bulkHint: boolean;
  onDismissBulkHint: () => void;
  onBulk: (operation: BulkOperation) => void;
  onCreate: () => void;
  /** Where focus goes after an action that took it away (the acted-on button turned disabled). */
  focusRequest?: QueueFocusRequest | null;
}

const SELECT_CLASSES =
  "rounded-lg border border-slate-300 bg-white px-2 py-1 text-xs text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100";

function FilterChip({ label, onRemove }: { label: string; onRemove: () => void }) {
  return (
    <button
      type="button"
      onClick={onRemove}
      className="rounded-full bg-slate-200 px-2 py-0.5 text-xs text-slate-800 hover:bg-slate-300 dark:bg-slate-700 dark:text-slate-100 dark:hover:bg-slate-600"
    >
      {label}
    </button>
  );
}

export default function ProposalQueue(props: ProposalQueueProps) {
  const { proposals, filters, ticked } = props;
  const change = (patch: Partial<ProposalFilters>) => props.onFiltersChange({ ...filters, ...patch });
  const allTicked = proposals.length > 0 && proposals.every((proposal) => ticked.has(proposal.id));
  const toggleTick = (proposalId: number, on: boolean) => {
    const next = new Set(ticked);
    if (on) next.add(proposalId);
    else next.delete(proposalId);
    props.onTickedChange(next);
  };
  const sectionRef = useRef<HTMLElement>(null);
  const servedSerial = useRef<number | null>(null);
  const focusRequest = props.focusRequest ?? null;
  const emptyAfterAction = focusRequest != null && props.listAnswered && proposals.length === 0;
  useEffect(() => {
    // With no row left to take focus after an action, the queue itself takes it.
    if (!emptyAfterAction || focusRequest == null || servedSerial.current === focusRequest.serial) return;
    servedSerial.current = focusRequest.serial;
    sectionRef.current?.focus();
  }, [emptyAfterAction, focusRequest]);
  const showActiveBar = filters.scope !== "all" || filters.actor !== "all" || filters.fromDate !== "" || filters.toDate !== "";

  return (
    <section ref={sectionRef} tabIndex={-1} aria-label="Review queue" className="flex min-w-0 flex-col gap-3 outline-none">
      <CollapsibleRegion
        storageKey={QUEUE_CONTROLS_KEY}
        title="Proposal filters and bulk selection"
        summary={`${proposals.length} shown · ${ticked.size} selected`}
        defaultCollapsed
      >
        <div className="flex flex-col gap-2 rounded-lg border border-slate-200 p-3 dark:border-slate-800">
          <div className="flex flex-wrap items-center gap-2 text-sm">
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={allTicked}
                onChange={(event) => props.onTickedChange(event.target.checked ? new Set(proposals.map((p) => p.id)) : new Set())}
              />
              select all
            </label>
            <span className="text-xs text-slate-500 dark:text-slate-400">{proposals.length} shown</span>
          </div>
          <div className="flex flex-wrap gap-1" role="group" aria-label="Status filter">
            {PROPOSAL_STATUSES.map((status) => (
              <button
                key={status}
                type="button"
                aria-pressed={filters.status === status}
                onClick={() => change({ status })}
                className={`rounded-full px-2 py-0.5 text-xs font-medium ${
                  filters.status === status
                    ? "bg-blue-600 text-white"
                    : "bg-slate-100 text-slate-700 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700"
                }`}
              >
                {status}
              </button>
            ))}
          </div>
          {props.filterPanelOpen ? (
            <div className="flex flex-wrap gap-2">
              <select
                aria-label="Type filter"
                value={filters.type}
                onChange={(event) => change({ type: event.target.value as ProposalTypeFilter })}
                className={SELECT_CLASSES}
              >
                {PROPOSAL_TYPES.map((type) => (
                  <option key={type} value={type}>
                    {type === "all" ? "type: all" : type}
                  </option>
                ))}
              </select>
              <select
                aria-label="Scope filter"
                value={filters.scope}
                onChange={(event) => change({ scope: event.target.value as ProposalScopeFilter })}
                className={SELECT_CLASSES}
              >
                {PROPOSAL_SCOPES.map((scope) => (
                  <option key={scope} value={scope}>
                    {scope === "all" ? "scope: all" : scope}
                  </option>
                ))}
              </select>
              <select
                aria-label="Actor filter"
                value={filters.actor}
                onChange={(event) => change({ actor: event.target.value })}
                className={SELECT_CLASSES}
              >
                <option value="all">actor: all</option>
                {props.actors.map((actor) => (
                  <option key={actor.actor} value={actor.actor}>
                    {`${actor.actor} (${actor.count})`}
                  </option>
                ))}
              </select>
              <input
                type="date"
                aria-label="From date"
                value={filters.fromDate}
                onChange={(event) => change({ fromDate: event.target.value })}
                className={SELECT_CLASSES}
              />
              <input
                type="date"
                aria-label="To date"
                value={filters.toDate}
                onChange={(event) => change({ toDate: event.target.value })}
                className={SELECT_CLASSES}
              />
            </div>
          ) : null}
        </div>
      </CollapsibleRegion>

      {showActiveBar ? (
        <div className="flex flex-wrap items-center gap-1 text-xs text-slate-600 dark:text-slate-300">
          <span>active filters:</span>
          {filters.scope !== "all" ? <FilterChip label={`scope:${filters.scope} x`} onRemove={() => change({ scope: "all" })} /> : null}
          {filters.actor !== "all" ? <FilterChip label={`actor:${filters.actor} x`} onRemove={() => change({ actor: "all" })} /> : null}
          {filters.fromDate !== "" || filters.toDate !== "" ? (
            <FilterChip
              label={`date:${filters.fromDate || "-"} to ${filters.toDate || "-"} x`}
              onRemove={() => change({ fromDate: "", toDate: "" })}
            />
          ) : null}
        </div>
      ) : null}

      {ticked.size > 0 ? (
        <div className="flex flex-col gap-2 rounded-lg border border-blue-200 bg-blue-50 p-2 dark:border-blue-900 dark:bg-blue-950/40">
          <div className="flex flex-wrap items-center gap-1">
            <span className="mr-1 text-sm font-medium">{ticked.size} selected</span>
            <Button variant="secondary" disabled={props.busy} onClick={() => props.onBulk("accepted")}>
              Bulk Accept
            </Button>
            <Button variant="secondary" disabled={props.busy} onClick={() => props.onBulk("rejected")}>
              Bulk Reject
            </Button>
            <Button variant="secondary" disabled={props.busy} onClick={() => props.onBulk("apply")}>
              Bulk Apply
            </Button>
            <Button variant="secondary" disabled={props.busy} onClick={() => props.onBulk("revert_apply")}>
              Bulk Revert
            </Button>
            <Button variant="secondary" onClick={() => props.onTickedChange(new Set())}>
              Clear
            </Button>
          </div>
          {props.bulkHint ? (
            <div className="flex flex-wrap items-center justify-between gap-2 text-xs text-slate-600 dark:text-slate-300">
              <span>
                Bulk actions apply only to eligible proposals. The confirm modal shows actionable vs skipped counts before
                changes.
              </span>
              <Button variant="secondary" onClick={props.onDismissBulkHint}>
                Dismiss
              </Button>
            </div>
          ) : null}
        </div>
      ) : null}

      {!props.listAnswered ? (
        // A first load that failed shows its text in the page's banner; the queue claims nothing then.
        props.listLoading ? (
          <LoadingIndicator message="Loading proposals..." compact />
        ) : null
      ) : proposals.length === 0 ? (
        <EmptyState
          icon={props.filtersActive ? Funnel : Inbox}
          title={props.filtersActive ? "No proposals match these filters" : "No proposals yet"}
          description={
            props.filtersActive
              ? "Clear filters to return to the full review queue."
              : "Create a proposal manually or generate one from a thread, run, or answer."
          }
          actions={
            <>
              <Button variant="secondary" onClick={() => props.onFiltersChange({ ...DEFAULT_PROPOSAL_FILTERS })}>
                Clear Filters
              </Button>
              <Button onClick={props.onCreate}>Create Proposal</Button>
            </>
          }
        />
      ) : (
        <ProposalRows
          proposals={proposals}
          focusRequest={props.focusRequest ?? null}
          row={(proposal, controls) => (
            <ProposalRow
              proposal={proposal}
              controls={controls}
              ticked={ticked.has(proposal.id)}
              onTick={(on) => toggleTick(proposal.id, on)}
              selected={proposal.id === props.selectedId}
              onSelect={() => props.onSelect(proposal.id)}
              previewOpen={proposal.id === props.previewId}
              onPreview={() => props.onPreviewChange(proposal.id === props.previewId ? null : proposal.id)}
            />
          )}
          selectedId={props.selectedId}
        />
      )}
    </section>
  );
}

// The page lists at most 200 proposals (PROPOSAL_LIST_LIMIT); a full queue is windowed, a short one stays whole so
// find-in-page still sees every row.
const PROPOSALS_WINDOWED_FROM = 100;

/** A request to move focus into the queue; a new `serial` asks again for the same proposal. */
export interface QueueFocusRequest {
  /** The proposal to focus, or null for the list itself. */
  proposalId: number | null;
  serial: number;
}

interface RowControls {
  rowProps: ReturnType<typeof useRovingList<number>>["rowProps"];
  innerTabIndex: number;
}

// The queue is one tab stop: the arrow keys, Home and End move between rows, Enter or Space chooses the focused
// one, and Tab goes on to that row's tick box and Preview. A windowed queue scrolls in a box of its own; the
// selected row and the row holding focus stay in the page wherever the view is, so focus, the selection's
// highlight and an open preview survive a scroll.
function ProposalRows({
  proposals,
  row,
  selectedId,
  focusRequest,
}: {
  proposals: MemoryProposal[];
  row: (proposal: MemoryProposal, controls: RowControls) => ReactNode;
  selectedId: number | null;
  focusRequest: QueueFocusRequest | null;
}) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const [focusedId, setFocusedId] = useState<number | null>(null);
  const ids = useMemo(() => proposals.map((proposal) => proposal.id), [proposals]);
  const windowedRef = useRef<((index: number) => void) | undefined>(undefined);
  const roving = useRovingList<number>({ keys: ids, chosenKey: selectedId, revealIndex: (index) => windowedRef.current?.(index) });
  const keep = [ids.indexOf(selectedId ?? -1), ids.indexOf(focusedId ?? -1), ids.indexOf(roving.activeKey ?? -1)];
  const { windowed, virtualizer } = useWindowedRows({
    count: proposals.length,
    scrollRef,
    estimateSize: 100,
    keep,
    enabled: proposals.length > PROPOSALS_WINDOWED_FROM,
  });
  useEffect(() => {
    windowedRef.current = windowed ? (index) => virtualizer.scrollToIndex(index, { align: "auto" }) : undefined;
  });
  const { focusKey, setContainer } = roving;
  const servedSerial = useRef<number | null>(null);
  useEffect(() => {
    if (focusRequest == null || servedSerial.current === focusRequest.serial) return;
    servedSerial.current = focusRequest.serial;
    if (focusRequest.proposalId != null && ids.includes(focusRequest.proposalId)) focusKey(focusRequest.proposalId);
    else listRef.current?.focus();
  }, [focusRequest, ids, focusKey]);
  const setListRef = (element: HTMLUListElement | null) => {
    listRef.current = element;
    setContainer(element);
  };
  const tracked = (proposal: MemoryProposal) => ({
    onFocus: () => setFocusedId(proposal.id),
    onBlur: (event: FocusEvent<HTMLLIElement>) => {
      if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedId((current) => (current === proposal.id ? null : current));
    },
  });
  const controls = (proposal: MemoryProposal): RowControls => ({ rowProps: roving.rowProps, innerTabIndex: roving.innerTabIndex(proposal.id) });

  if (!windowed) {
    return (
      <ul ref={setListRef} tabIndex={-1} className="flex flex-col gap-2 outline-none" aria-label="Proposals">
        {proposals.map((proposal) => (
          // Rows far below the window skip layout and paint until scrolled near.
          <li key={proposal.id} className="[contain-intrinsic-size:auto_5.5rem] [content-visibility:auto]">
            {row(proposal, controls(proposal))}
          </li>
        ))}
      </ul>
    );
  }
  return (
    <div ref={scrollRef} className="max-h-[75vh] min-h-[20rem] overflow-y-auto pr-1">
      <ul ref={setListRef} tabIndex={-1} aria-label="Proposals" className="relative outline-none" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const proposal = proposals[item.index];
          return (
            <li
              key={proposal.id}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="absolute left-0 top-0 w-full pb-2"
              style={{ transform: `translateY(${item.start}px)` }}
              {...tracked(proposal)}
            >
              {row(proposal, controls(proposal))}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function ProposalRow({
  proposal,
  controls,
  ticked,
  onTick,
  selected,
  onSelect,
  previewOpen,
  onPreview,
}: {
  proposal: MemoryProposal;
  controls: RowControls;
  ticked: boolean;
  onTick: (on: boolean) => void;
  selected: boolean;
  onSelect: () => void;
  previewOpen: boolean;
  onPreview: () => void;
}) {
  const reading = readProposalPayload(proposal.payload_json);
  return (
    <div
      data-proposal-id={proposal.id}
      aria-current={selected ? "true" : undefined}
      onClick={onSelect}
      className={`cursor-pointer rounded-lg border p-2 text-sm ${
        selected
          ? "border-blue-500 bg-blue-50 dark:border-blue-500 dark:bg-blue-950/40"
          : "border-slate-200 bg-white hover:border-slate-300 dark:border-slate-800 dark:bg-slate-900 dark:hover:border-slate-700"
      }`}
    >
      <div className="flex items-start gap-2">
        <input
          type="checkbox"
          aria-label={`Select proposal #${proposal.id}`}
          checked={ticked}
          tabIndex={controls.innerTabIndex}
          onClick={(event) => event.stopPropagation()}
          onChange={(event) => onTick(event.target.checked)}
          className="mt-1"
        />
        <div className="min-w-0 flex-1">
          <button
            type="button"
            aria-current={selected ? "true" : undefined}
            {...controls.rowProps(proposal.id)}
            onClick={(event) => {
              event.stopPropagation();
              onSelect();
            }}
            className="block w-full min-w-0 rounded text-left"
          >
            <span className="flex flex-wrap items-center gap-2">
              <span className="font-semibold">#{proposal.id}</span>
              <span className="text-slate-600 dark:text-slate-300">{wordLabel(proposal.proposal_type)}</span>
            </span>
            <span className="block truncate text-slate-700 dark:text-slate-200">
              {reading.targetName ?? proposal.target_scope}
              {reading.targetId != null ? ` (${reading.targetId})` : ""}
            </span>
            {reading.statement != null ? (
              <span className="line-clamp-2 break-words text-slate-900 dark:text-slate-100">{reading.statement}</span>
            ) : null}
          </button>
          <div className="mt-1 flex flex-wrap items-center gap-2 text-xs text-slate-600 dark:text-slate-400">
            <ToneChip tone={statusTone(proposal.status)}>{proposal.status}</ToneChip>
            <span>{createdDate(proposal.created_at)}</span>
            <button
              type="button"
              tabIndex={controls.innerTabIndex}
              aria-expanded={previewOpen}
              onClick={(event) => {
                event.stopPropagation();
                onPreview();
              }}
              className="ml-auto rounded px-1.5 py-0.5 font-medium text-blue-700 hover:bg-blue-100 dark:text-blue-300 dark:hover:bg-blue-950/50"
            >
              {previewOpen ? "Hide" : "Preview"}
            </button>
          </div>
        </div>
      </div>
      {previewOpen ? (
        <div className="mt-2 rounded-md bg-slate-50 p-2 text-xs dark:bg-slate-950" onClick={(event) => event.stopPropagation()}>
          <p className="font-semibold">Quick payload summary</p>
          <p className="break-words">{targetLine(reading)}</p>
          <p className="break-words">{requestedActionsLine(reading.requestedActions)}</p>
        </div>
      ) : null}
    </div>
  );
}
