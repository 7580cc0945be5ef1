// One thread's sessions, runs, proposals and proposal actions as one stream of events, newest first, with the
// filters, day groups and last-visit marker of the Runs view.
import { readLocalText, readSessionJson, writeLocalText, writeSessionJson } from "../../lib/storage";

export type TimelineKind = "session" | "run" | "proposal" | "proposal_action";

export interface TimelineEvent {
  id: string;
  at: string;
  kind: TimelineKind;
  label: string;
  detail: string;
}

export interface TimelineSession {
  id: number;
  started_at: string;
  kind?: string | null;
  title?: string | null;
}

export interface TimelineRun {
  id: number;
  created_at: string;
  status: string;
  model: string | null;
  provider: string | null;
  mode: string;
}

export interface TimelineProposal {
  id: number;
  created_at: string;
  proposal_type: string;
  status: string;
  source_run_id: number | null;
}

export interface TimelineProposalAction {
  id: number;
  proposal_id: number;
  action: string;
  actor?: string | null;
  created_at: string;
}

function timeOf(at: string): number {
  const time = Date.parse(at);
  return Number.isNaN(time) ? 0 : time;
}

/** Proposals of several runs with each proposal kept once, at its first appearance. */
export function mergeProposals(lists: ReadonlyArray<readonly TimelineProposal[]>): TimelineProposal[] {
  const seen = new Set<number>();
  const merged: TimelineProposal[] = [];
  for (const list of lists) {
    for (const proposal of list) {
      if (seen.has(proposal.id)) continue;
      seen.add(proposal.id);
      merged.push(proposal);
    }
  }
  return merged;
}

export function buildTimelineEvents(
  sessions: readonly TimelineSession[],
  runs: readonly TimelineRun[],
  proposals: readonly TimelineProposal[],
  actions: readonly TimelineProposalAction[],
): TimelineEvent[] {
  const events: TimelineEvent[] = [
    ...sessions.map((s) => ({
      id: `session-${s.id}`,
      at: s.started_at,
      kind: "session" as const,
      label: `Session #${s.id}`,
      detail: `${s.kind || "chat"}${s.title ? ` | ${s.title}` : ""}`,
    })),
    ...runs.map((r) => ({
      id: `run-${r.id}`,
      at: r.created_at,
      kind: "run" as const,
      label: `Run #${r.id}`,
      detail: `${r.status} | ${r.model || r.provider || r.mode}`,
    })),
    ...proposals.map((p) => ({
      id: `proposal-${p.id}`,
      at: p.created_at,
      kind: "proposal" as const,
      label: `Proposal #${p.id}`,
      detail: `${p.proposal_type} | ${p.status}${p.source_run_id != null ? ` | run ${p.source_run_id}` : ""}`,
    })),
    ...actions.map((a) => ({
      id: `proposal-action-${a.id}`,
      at: a.created_at,
      kind: "proposal_action" as const,
      label: "Proposal Action",
      detail: `${a.action}${a.actor ? ` | ${a.actor}` : ""} | proposal ${a.proposal_id}`,
    })),
  ];
  return events.sort((a, b) => timeOf(b.at) - timeOf(a.at));
}

export interface TimelineFilters {
  showSessions: boolean;
  showRuns: boolean;
  showProposals: boolean;
  showProposalActions: boolean;
  dateFrom: string;
  dateTo: string;
  detailQuery: string;
}

export const DEFAULT_TIMELINE_FILTERS: Readonly<TimelineFilters> = Object.freeze({
  showSessions: true,
  showRuns: true,
  showProposals: true,
  showProposalActions: true,
  dateFrom: "",
  dateTo: "",
  detailQuery: "",
});

export const TIMELINE_FILTERS_KEY = "workspace_timeline_filters_v1";
export const TIMELINE_LAST_SEEN_PREFIX = "workspace_timeline_last_seen_v1_thread_";

/** The stored filters, each field taken only when it has the right type. */
export function readTimelineFilters(): TimelineFilters {
  const stored = readSessionJson(TIMELINE_FILTERS_KEY);
  const filters: TimelineFilters = { ...DEFAULT_TIMELINE_FILTERS };
  if (stored == null || typeof stored !== "object" || Array.isArray(stored)) return filters;
  const s = stored as Record<string, unknown>;
  for (const key of ["showSessions", "showRuns", "showProposals", "showProposalActions"] as const) {
    if (typeof s[key] === "boolean") filters[key] = s[key] as boolean;
  }
  for (const key of ["dateFrom", "dateTo", "detailQuery"] as const) {
    if (typeof s[key] === "string") filters[key] = s[key] as string;
  }
  return filters;
}

export function writeTimelineFilters(filters: TimelineFilters): void {
  writeSessionJson(TIMELINE_FILTERS_KEY, filters);
}

const KIND_SWITCH: Record<TimelineKind, keyof TimelineFilters> = {
  session: "showSessions",
  run: "showRuns",
  proposal: "showProposals",
  proposal_action: "showProposalActions",
};

function localDayBound(date: string, end: boolean): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]) - 1, Number(match[3])];
  return end ? new Date(year, month, day, 23, 59, 59, 999).getTime() : new Date(year, month, day, 0, 0, 0, 0).getTime();
}

export function filterTimelineEvents(events: readonly TimelineEvent[], filters: TimelineFilters): TimelineEvent[] {
  const from = localDayBound(filters.dateFrom, false);
  const to = localDayBound(filters.dateTo, true);
  const query = filters.detailQuery.trim().toLowerCase();
  return events.filter((event) => {
    if (!filters[KIND_SWITCH[event.kind]]) return false;
    const time = timeOf(event.at);
    if (from != null && time < from) return false;
    if (to != null && time > to) return false;
    if (query !== "" && !`${event.label} ${event.detail} ${event.kind}`.toLowerCase().includes(query)) return false;
    return true;
  });
}

export interface DayGroup {
  key: string;
  events: TimelineEvent[];
}

export function localDayKey(at: string): string {
  const date = new Date(timeOf(at));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Visible events by local calendar day, in the order of each day's newest event. */
export function groupByDay(events: readonly TimelineEvent[]): DayGroup[] {
  const groups = new Map<string, TimelineEvent[]>();
  for (const event of events) {
    const key = localDayKey(event.at);
    const list = groups.get(key);
    if (list) list.push(event);
    else groups.set(key, [event]);
  }
  return [...groups.entries()].map(([key, list]) => ({ key, events: list }));
}

/** The id of the first visible event at or before the last visit, above which the marker stands. */
export function lastVisitMarkerId(events: readonly TimelineEvent[], lastSeen: string | null): string | null {
  if (!lastSeen) return null;
  const seen = Date.parse(lastSeen);
  if (Number.isNaN(seen)) return null;
  return events.find((event) => timeOf(event.at) <= seen)?.id ?? null;
}

export function readLastSeen(threadId: number): string | null {
  return readLocalText(`${TIMELINE_LAST_SEEN_PREFIX}${threadId}`);
}

export function writeLastSeen(threadId: number, at: Date = new Date()): void {
  writeLocalText(`${TIMELINE_LAST_SEEN_PREFIX}${threadId}`, at.toISOString());
}

/** The proposal an action event belongs to, read back from its detail. */
export function proposalIdOfDetail(detail: string): number | null {
  const match = /proposal (\d+)/.exec(detail);
  return match ? Number(match[1]) : null;
}

