// The Runs view: one thread's sessions, runs, proposals and proposal actions in one stream, by day.
import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import { listProposalActions, listProposals } from "../../lib/memoryCommands";
import Button from "../../components/Button";
import StatusBanner from "../../components/StatusBanner";
import {
  buildTimelineEvents,
  filterTimelineEvents,
  groupByDay,
  lastVisitMarkerId,
  mergeProposals,
  proposalIdOfDetail,
  readLastSeen,
  readTimelineFilters,
  writeLastSeen,
  writeTimelineFilters,
  type TimelineEvent,
  type TimelineFilters,
  type TimelineProposal,
  type TimelineProposalAction,
  type TimelineRun,
  type TimelineSession,
} from "./timelineEvents";

export interface RunTimelineProps {
  threadId: number;
  sessions: readonly TimelineSession[];
  runs: readonly TimelineRun[];
  onOpenRun: (runId: number) => void;
  onOpenProposals: (proposalId?: number) => void;
}

const BADGES: Record<TimelineEvent["kind"], string> = {
  session: "SESSION",
  run: "RUN",
  proposal: "PROPOSAL",
  proposal_action: "ACTION",
};

const KIND_BOXES: Array<[keyof TimelineFilters, string]> = [
  ["showSessions", "sessions"],
  ["showRuns", "runs"],
  ["showProposals", "proposals"],
  ["showProposalActions", "proposal actions"],
];

interface Loaded {
  key: string;
  proposals: TimelineProposal[];
  actions: TimelineProposalAction[];
  error: string | null;
}

export default function RunTimeline({ threadId, sessions, runs, onOpenRun, onOpenProposals }: RunTimelineProps) {
  const [filters, setFilters] = useState<TimelineFilters>(readTimelineFilters);
  const [loaded, setLoaded] = useState<Loaded>({ key: "", proposals: [], actions: [], error: null });
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [lastSeen, setLastSeen] = useState<{ threadId: number; at: string | null }>(() => ({ threadId, at: readLastSeen(threadId) }));
  if (lastSeen.threadId !== threadId) setLastSeen({ threadId, at: readLastSeen(threadId) });

  const runIds = useMemo(() => [...new Set(runs.map((run) => run.id))], [runs]);
  const runKey = runIds.join(",");
  const latestKey = useRef(runKey);

  useEffect(() => {
    latestKey.current = runKey;
    let dropped = false;
    void (async () => {
      try {
        const lists = await Promise.all(runIds.map((id) => listProposals({ source_run_id: id, limit: 50, offset: 0 })));
        const proposals = mergeProposals(lists);
        const actionLists = await Promise.all(proposals.map((proposal) => listProposalActions(proposal.id)));
        // An answer for runs that have changed since is stale.
        if (dropped || latestKey.current !== runKey) return;
        setLoaded({ key: runKey, proposals, actions: actionLists.flat(), error: null });
      } catch (failure) {
        if (dropped || latestKey.current !== runKey) return;
        setLoaded({ key: runKey, proposals: [], actions: [], error: String(failure) });
      }
    })();
    return () => {
      dropped = true;
    };
  }, [runKey, runIds]);

  // Leaving the timeline, or moving to another thread, records the visit of the thread shown until then.
  // Closing the window while the timeline shows counts as leaving it.
  useEffect(() => {
    const onPageHide = () => writeLastSeen(threadId);
    window.addEventListener("pagehide", onPageHide);
    return () => {
      window.removeEventListener("pagehide", onPageHide);
      writeLastSeen(threadId);
    };
  }, [threadId]);

  useEffect(() => writeTimelineFilters(filters), [filters]);

  const loading = loaded.key !== runKey;
  const events = useMemo(
    () => (loading ? buildTimelineEvents(sessions, runs, [], []) : buildTimelineEvents(sessions, runs, loaded.proposals, loaded.actions)),
    [loading, sessions, runs, loaded],
  );
  const visible = useMemo(() => filterTimelineEvents(events, filters), [events, filters]);
  const days = useMemo(() => groupByDay(visible), [visible]);
  const markerId = lastVisitMarkerId(visible, lastSeen.at);
  const set = <K extends keyof TimelineFilters>(key: K, value: TimelineFilters[K]) => setFilters((current) => ({ ...current, [key]: value }));

  return (
    <div className="space-y-4 p-4">
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 className="text-lg font-semibold text-slate-900 dark:text-slate-100">Thread Timeline</h2>
          <p className="text-sm text-slate-600 dark:text-slate-300">{`Thread #${threadId} chronological events across sessions, runs, and proposals.`}</p>
        </div>
        <Button variant="secondary" onClick={() => onOpenProposals()}>
          Open Proposals
        </Button>
      </header>

      <section className="flex flex-wrap items-center gap-3 rounded-xl border border-slate-200 bg-white p-3 text-sm dark:border-slate-800 dark:bg-slate-900">
        {KIND_BOXES.map(([key, label]) => (
          <label key={key} className="flex items-center gap-1 text-slate-700 dark:text-slate-200">
            <input type="checkbox" checked={filters[key] as boolean} onChange={(event) => set(key, event.target.checked)} />
            {label}
          </label>
        ))}
        <input
          type="date"
          aria-label="From date"
          value={filters.dateFrom}
          onChange={(event) => set("dateFrom", event.target.value)}
          className="rounded-md border border-slate-300 bg-white px-2 py-1 dark:border-slate-700 dark:bg-slate-950"
        />
        <input
          type="date"
          aria-label="To date"
          value={filters.dateTo}
          onChange={(event) => set("dateTo", event.target.value)}
          className="rounded-md border border-slate-300 bg-white px-2 py-1 dark:border-slate-700 dark:bg-slate-950"
        />
        <input
          type="search"
          placeholder="Search details..."
          aria-label="Search details..."
          value={filters.detailQuery}
          onChange={(event) => set("detailQuery", event.target.value)}
          className="min-w-40 flex-1 rounded-md border border-slate-300 bg-white px-2 py-1 dark:border-slate-700 dark:bg-slate-950"
        />
        <span className="text-xs text-slate-500 dark:text-slate-400">{`showing ${visible.length} / ${events.length}`}</span>
      </section>

      {loading ? <p className="text-sm text-slate-600 dark:text-slate-300">Loading timeline...</p> : null}
      {loaded.error && !loading ? <StatusBanner tone="error">{loaded.error}</StatusBanner> : null}

      {visible.length === 0 ? (
        <p className="text-sm text-slate-600 dark:text-slate-300">No timeline events for the current filters.</p>
      ) : (
        days.map((day) => {
          const isCollapsed = collapsed.has(day.key);
          const [y, m, d] = day.key.split("-").map(Number);
          return (
            <section key={day.key} className="space-y-2">
              <button
                type="button"
                className="flex w-full items-center justify-between rounded-md bg-slate-100 px-3 py-1 text-left text-sm font-medium text-slate-800 dark:bg-slate-800 dark:text-slate-100"
                onClick={() =>
                  setCollapsed((current) => {
                    const next = new Set(current);
                    if (next.has(day.key)) next.delete(day.key);
                    else next.add(day.key);
                    return next;
                  })
                }
              >
                <span>{new Date(y, m - 1, d).toLocaleDateString()}</span>
                <span className="text-xs">{`${day.events.length} event(s) ${isCollapsed ? "collapsed" : "expanded"}`}</span>
              </button>
              {isCollapsed
                ? null
                : day.events.map((event) => (
                    <Fragment key={event.id}>
                      {event.id === markerId ? (
                        <p className="border-t-2 border-dashed border-blue-400 pt-1 text-xs font-medium text-blue-700 dark:text-blue-300">
                          New since last visit above this point
                        </p>
                      ) : null}
                      <TimelineRow event={event} onOpenRun={onOpenRun} onOpenProposals={onOpenProposals} />
                    </Fragment>
                  ))}
            </section>
          );
        })
      )}
    </div>
  );
}

function TimelineRow({ event, onOpenRun, onOpenProposals }: { event: TimelineEvent } & Pick<RunTimelineProps, "onOpenRun" | "onOpenProposals">) {
  const rowId = Number(event.id.slice(event.id.lastIndexOf("-") + 1));
  const time = new Date(event.at);
  return (
    <div className="flex flex-wrap items-center gap-3 rounded-lg border border-slate-200 bg-white p-3 text-sm dark:border-slate-800 dark:bg-slate-900" data-testid="timeline-event">
      <span className="rounded bg-slate-200 px-1.5 py-0.5 text-[10px] font-bold tracking-wide text-slate-700 dark:bg-slate-700 dark:text-slate-100">{BADGES[event.kind]}</span>
      <span className="font-medium text-slate-900 dark:text-slate-100">{event.label}</span>
      <span className="text-xs text-slate-500 dark:text-slate-400">{Number.isNaN(time.getTime()) ? event.at : time.toLocaleString()}</span>
      <span className="min-w-0 flex-1 break-words text-xs text-slate-700 dark:text-slate-200">{event.detail}</span>
      {event.kind === "run" ? (
        <Button variant="secondary" onClick={() => onOpenRun(rowId)}>
          Open Run Lineage
        </Button>
      ) : null}
      {event.kind === "proposal" ? (
        <Button variant="secondary" onClick={() => onOpenProposals(rowId)}>
          Open Proposal
        </Button>
      ) : null}
      {event.kind === "proposal_action" && proposalIdOfDetail(event.detail) != null ? (
        <Button variant="secondary" onClick={() => onOpenProposals(proposalIdOfDetail(event.detail)!)}>
          Open Action Proposal
        </Button>
      ) : null}
    </div>
  );
}
