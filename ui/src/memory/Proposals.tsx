// The proposal inbox: the capsule's memory proposals with filters, one proposal's payload, lineage and audit trail,
// and review, apply and revert one at a time or in bulk. Every write is followed by a reload of the list and of the
// selected proposal's actions; the page keeps nothing beyond what it last loaded.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useNavigate, useSearchParams } from "react-router-dom";
import { Inbox } from "lucide-react";
import Button from "../components/Button";
import CollapsibleRegion from "../components/CollapsibleRegion";
import PageHeader from "../components/PageHeader";
import StatusBanner from "../components/StatusBanner";
import { failureText } from "../lib/failureText";
import { readLocalText, writeLocalText } from "../lib/storage";
import ImproveLifecycle from "../lifecycle/ImproveLifecycle";
import { getRun, listSources, type ModelRun, type RunSource } from "../lib/runCommands";
import CreateProposalModal, { type CreateProposalSeed } from "./CreateProposalModal";
import {
  applyProposal,
  createProposal,
  listProposalActions,
  listProposalActors,
  listProposals,
  reviewProposal,
  revertProposal,
  type MemoryProposal,
  type MemoryProposalAction,
  type ProposalActorCount,
} from "../lib/memoryCommands";
import ProposalConfirmation, { type PendingConfirmation } from "./ProposalConfirmation";
import ProposalDetail, { type LineageState } from "./ProposalDetail";
import ProposalQueue, { type QueueFocusRequest } from "./ProposalQueue";
import {
  BULK_HINT_KEY,
  DEFAULT_PROPOSAL_FILTERS,
  ONBOARDING_HINT_KEY,
  TOP_CONTROLS_KEY,
  actionNotes,
  bulkDoneMessage,
  bulkNothingMessage,
  countProposals,
  focusAfterAction,
  listProposalsRequest,
  planBulkOperation,
  proposalFiltersActive,
  proposalIdParam,
  skippedLine,
  statusFilterParam,
  type BulkOperation,
  type ProposalFilters,
} from "./proposalInbox";

const CREATE_SEED: CreateProposalSeed = {
  targetScope: "thread",
  targetId: 0,
  targetName: "",
  sourceRunId: null,
  defaultProposalType: "summary",
  payload: { kind: "manual_proposal", requested_actions: ["extract_summary", "normalize_metadata", "link_related_context"] },
};

interface Toast {
  message: string;
  /** "Open" selects this proposal; "memory" offers "Open Memory". */
  open: { kind: "proposal"; id: number } | { kind: "memory" };
}

interface BulkResult {
  message: string;
  details: string[];
}

function hintShown(key: string): boolean {
  return readLocalText(key) !== "1";
}

export default function Proposals() {
  const navigate = useNavigate();
  const [searchParams, setSearchParams] = useSearchParams();

  const [proposals, setProposals] = useState<MemoryProposal[]>([]);
  // Until a list has answered the queue shows that it is loading, never that there are no proposals.
  const [listAnswered, setListAnswered] = useState(false);
  const [listLoading, setListLoading] = useState(true);
  const [actors, setActors] = useState<ProposalActorCount[]>([]);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  // The actions answered for one proposal; shown only while that proposal is the selected one.
  const [loadedActions, setLoadedActions] = useState<{ proposalId: number | null; list: MemoryProposalAction[] }>({
    proposalId: null,
    list: [],
  });
  // Links name the status they lead to ("Review memory proposals" opens the pending ones).
  const [filters, setFilters] = useState<ProposalFilters>(() => ({ ...DEFAULT_PROPOSAL_FILTERS, status: statusFilterParam(searchParams.get("status")) }));
  const [ticked, setTicked] = useState<ReadonlySet<number>>(new Set());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The lineage answered for one run; while it belongs to another run than the selection's, it is loading.
  const [loadedLineage, setLoadedLineage] = useState<Omit<LineageState, "loading">>({ runId: null, run: null, sources: [] });
  const [previewId, setPreviewId] = useState<number | null>(null);
  const [expandedActions, setExpandedActions] = useState<ReadonlySet<number>>(new Set());
  const [pending, setPending] = useState<PendingConfirmation | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  const [bulkResult, setBulkResult] = useState<BulkResult | null>(null);
  const [filterPanelOpen, setFilterPanelOpen] = useState(false);
  const [onboardingHint, setOnboardingHint] = useState(() => hintShown(ONBOARDING_HINT_KEY));
  const [bulkHint, setBulkHint] = useState(() => hintShown(BULK_HINT_KEY));
  const [createOpen, setCreateOpen] = useState(false);

  // Only the newest list load and the newest action load may store their answers.
  const listGeneration = useRef(0);
  const actionsGeneration = useRef(0);
  const selectedRef = useRef<number | null>(null);
  const filtersRef = useRef(filters);
  useEffect(() => {
    selectedRef.current = selectedId;
    filtersRef.current = filters;
  });

  /** Answers the ids it listed, or null when the load failed or a newer one took its place. */
  const loadList = useCallback(async (): Promise<number[] | null> => {
    const generation = ++listGeneration.current;
    setListLoading(true);
    try {
      const loaded = await listProposals(listProposalsRequest(filtersRef.current));
      if (generation !== listGeneration.current) return null;
      const ids = new Set(loaded.map((proposal) => proposal.id));
      // Rendered at once: an answer that was already there when the page first rendered (its first reads leave
      // beside its module) is then drawn in the page's first frame, not in a frame of its own after it.
      flushSync(() => {
        setError(null);
        setProposals(loaded);
        setListAnswered(true);
        setListLoading(false);
        setTicked((current) => {
          const kept = [...current].filter((id) => ids.has(id));
          return kept.length === current.size ? current : new Set(kept);
        });
        setPreviewId((current) => (current != null && !ids.has(current) ? null : current));
        if (selectedRef.current != null && !ids.has(selectedRef.current)) {
          selectedRef.current = null;
          setSelectedId(null);
        }
      });
      return [...ids];
    } catch (failure) {
      if (generation === listGeneration.current) setError(failureText(failure));
      return null;
    } finally {
      if (generation === listGeneration.current) setListLoading(false);
    }
  }, []);

  const loadActions = useCallback(async (proposalId: number | null): Promise<void> => {
    const generation = ++actionsGeneration.current;
    if (proposalId == null) return;
    try {
      const list = await listProposalActions(proposalId);
      if (generation === actionsGeneration.current) setLoadedActions({ proposalId, list });
    } catch (failure) {
      if (generation !== actionsGeneration.current) return;
      setLoadedActions({ proposalId, list: [] });
      setError(failureText(failure));
    }
  }, []);

  /** After a write: the list and the selected proposal's actions, both answered. */
  const reloadAfterWrite = useCallback(async () => {
    const [ids] = await Promise.all([loadList(), loadActions(selectedRef.current)]);
    return ids;
  }, [loadList, loadActions]);

  // The acted-on button turns disabled under the user's focus; focus goes on to the queue instead.
  const [queueFocus, setQueueFocus] = useState<QueueFocusRequest | null>(null);
  const focusQueueAfter = (idsBefore: number[], actedId: number, idsAfter: number[] | null) => {
    if (idsAfter == null) return;
    setQueueFocus((current) => ({ proposalId: focusAfterAction(idsBefore, actedId, idsAfter), serial: (current?.serial ?? 0) + 1 }));
  };

  const loadActors = useCallback(() => listProposalActors().then(setActors, (failure: unknown) => setError(failureText(failure))), []);
  useEffect(() => {
    void loadActors();
  }, [loadActors]);

  const retryFirstLoad = async () => {
    setError(null);
    await Promise.all([loadList(), loadActors()]);
  };

  useEffect(() => {
    void (async () => {
      await loadList();
    })();
  }, [filters, loadList]);

  useEffect(() => {
    void (async () => {
      await loadActions(selectedId);
    })();
  }, [selectedId, loadActions]);

  // An address with ?proposalId= selects that proposal once it is listed, and the parameter is dropped.
  const wantedId = proposalIdParam(searchParams.get("proposalId"));
  const wantedListed = wantedId != null && proposals.some((proposal) => proposal.id === wantedId);
  if (wantedListed && selectedId !== wantedId) setSelectedId(wantedId);
  useEffect(() => {
    if (!wantedListed) return;
    const next = new URLSearchParams(searchParams);
    next.delete("proposalId");
    setSearchParams(next, { replace: true });
  }, [wantedListed, searchParams, setSearchParams]);

  const selected = useMemo(() => proposals.find((proposal) => proposal.id === selectedId) ?? null, [proposals, selectedId]);
  const actions = loadedActions.proposalId === selectedId ? loadedActions.list : [];
  const sourceRunId = selected?.source_run_id ?? null;
  const lineage: LineageState = { ...loadedLineage, loading: loadedLineage.runId !== sourceRunId };

  useEffect(() => {
    if (sourceRunId == null) return;
    let current = true;
    Promise.all([getRun(sourceRunId), listSources(sourceRunId)]).then(
      ([run, sources]: [ModelRun | null, RunSource[]]) => {
        if (current) setLoadedLineage({ runId: sourceRunId, run, sources });
      },
      (failure: unknown) => {
        if (!current) return;
        setLoadedLineage({ runId: sourceRunId, run: null, sources: [] });
        setError(failureText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [sourceRunId]);

  const counts = useMemo(() => countProposals(proposals), [proposals]);
  const filtersActive = proposalFiltersActive(filters);

  const select = (proposalId: number) => {
    selectedRef.current = proposalId;
    setSelectedId(proposalId);
  };

  const review = async (proposal: MemoryProposal, status: "accepted" | "rejected") => {
    setBusy(true);
    setError(null);
    try {
      const idsBefore = proposals.map((listed) => listed.id);
      await reviewProposal(proposal.id, { status, actor: "user", notes: actionNotes(status, "proposal inbox") });
      focusQueueAfter(idsBefore, proposal.id, await reloadAfterWrite());
      setToast({ message: `Proposal #${proposal.id} ${status}.`, open: { kind: "proposal", id: proposal.id } });
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const runSingle = async (operation: "apply" | "revert_apply", proposalId: number) => {
    setBusy(true);
    setError(null);
    try {
      const req = { actor: "user", notes: actionNotes(operation, "proposal inbox") };
      const idsBefore = proposals.map((listed) => listed.id);
      if (operation === "apply") await applyProposal(proposalId, req);
      else await revertProposal(proposalId, req);
      focusQueueAfter(idsBefore, proposalId, await reloadAfterWrite());
      if (operation === "apply") {
        setToast({ message: `Proposal #${proposalId} applied to saved memory.`, open: { kind: "memory" } });
      }
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
      setPending(null);
    }
  };

  const runBulk = async (operation: BulkOperation) => {
    const plan = planBulkOperation(operation, proposals, ticked);
    const details = plan.skipped.map(skippedLine);
    if (plan.actionable.length === 0) {
      setBulkResult({ message: bulkNothingMessage(operation), details });
      setPending(null);
      return;
    }
    setBusy(true);
    setError(null);
    let failure: string | null = null;
    for (const proposalId of plan.actionable) {
      try {
        const req = { actor: "user", notes: actionNotes(operation, "bulk action") };
        if (operation === "apply") await applyProposal(proposalId, req);
        else if (operation === "revert_apply") await revertProposal(proposalId, req);
        else await reviewProposal(proposalId, { status: operation, ...req });
      } catch (caught) {
        failure = failureText(caught);
        break;
      }
    }
    // Also after a failure part-way the list is reloaded, so the rows already processed show their new status; the
    // failure is shown once the reload has answered, so the reload's own clearing of the banner cannot hide it.
    await reloadAfterWrite();
    if (failure == null) {
      setBulkResult({ message: bulkDoneMessage(operation, plan.actionable.length), details });
      setTicked(new Set());
    } else {
      setError(failure);
    }
    setBusy(false);
    setPending(null);
  };

  const onConfirm = () => {
    if (pending == null) return;
    if (pending.kind === "single") void runSingle(pending.operation, pending.proposalId);
    else void runBulk(pending.operation);
  };

  const onCreated = async (proposalId: number) => {
    setToast({ message: `Proposal #${proposalId} created successfully.`, open: { kind: "proposal", id: proposalId } });
    await loadList();
    select(proposalId);
  };

  const dismissHint = (key: string, hide: () => void) => {
    writeLocalText(key, "1");
    hide();
  };

  // Counts are claimed only once a list has answered: before that, or after a failed first load, they would read 0.
  const summary = listAnswered ? `${counts.pending} pending · ${counts.accepted} accepted · ${counts.applied} applied` : listLoading ? "Loading..." : "";
  const filtersButtonHighlighted = filterPanelOpen || filtersActive;

  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <CollapsibleRegion storageKey={TOP_CONTROLS_KEY} title="Proposal controls" summary={summary}>
        <div className="flex flex-col gap-3">
          <PageHeader
            icon={Inbox}
            title="Proposal Inbox"
            meta={
              !listAnswered ? null : (
              <span className="flex flex-wrap gap-1 text-xs">
                <span className="rounded-full bg-amber-100 px-2 py-0.5 text-amber-900 dark:bg-amber-950/60 dark:text-amber-200">
                  {counts.pending} pending
                </span>
                <span className="rounded-full bg-green-100 px-2 py-0.5 text-green-900 dark:bg-green-950/60 dark:text-green-200">
                  {counts.accepted} accepted
                </span>
                <span className="rounded-full bg-blue-100 px-2 py-0.5 text-blue-900 dark:bg-blue-950/60 dark:text-blue-200">
                  {counts.applied} applied
                </span>
              </span>
              )
            }
            description="Review-first memory changes with provenance and explicit apply."
            actions={
              <>
                <Button
                  variant="secondary"
                  aria-pressed={filterPanelOpen}
                  onClick={() => setFilterPanelOpen((open) => !open)}
                  className={filtersButtonHighlighted ? "ring-2 ring-blue-500" : ""}
                >
                  {filtersActive ? "Filters active" : "Filters"}
                </Button>
                <Button onClick={() => setCreateOpen(true)}>Create</Button>
              </>
            }
          />
          <ImproveLifecycle refreshKey={`${counts.pending}:${counts.applied}`} />
        </div>
      </CollapsibleRegion>

      {onboardingHint ? (
        <StatusBanner tone="info">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span>
              Start by selecting a proposal, then use Accept/Reject/Apply. Use bulk actions when you need to process many
              items together.
            </span>
            <Button variant="secondary" onClick={() => dismissHint(ONBOARDING_HINT_KEY, () => setOnboardingHint(false))}>
              Dismiss
            </Button>
          </div>
        </StatusBanner>
      ) : null}

      {error ? (
        <StatusBanner tone="error">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="break-words">{error}</span>
            {!listAnswered && !listLoading ? (
              <Button variant="secondary" onClick={() => void retryFirstLoad()}>
                Retry
              </Button>
            ) : null}
          </div>
        </StatusBanner>
      ) : null}

      <div className="grid gap-4 lg:grid-cols-[minmax(280px,360px)_minmax(0,1fr)]">
        <ProposalQueue
          proposals={proposals}
          listAnswered={listAnswered}
          listLoading={listLoading}
          actors={actors}
          filters={filters}
          onFiltersChange={setFilters}
          filterPanelOpen={filterPanelOpen}
          filtersActive={filtersActive}
          ticked={ticked}
          onTickedChange={setTicked}
          selectedId={selectedId}
          onSelect={select}
          previewId={previewId}
          onPreviewChange={setPreviewId}
          busy={busy}
          bulkHint={bulkHint}
          onDismissBulkHint={() => dismissHint(BULK_HINT_KEY, () => setBulkHint(false))}
          onBulk={(operation) => setPending({ kind: "bulk", operation })}
          onCreate={() => setCreateOpen(true)}
          focusRequest={queueFocus}
        />
        <ProposalDetail
          proposal={selected}
          actions={actions}
          lineage={lineage}
          busy={busy}
          expandedActions={expandedActions}
          onToggleAction={(actionId) =>
            setExpandedActions((current) => {
              const next = new Set(current);
              if (!next.delete(actionId)) next.add(actionId);
              return next;
            })
          }
          onReview={(proposal, status) => void review(proposal, status)}
          onApply={(proposal) => setPending({ kind: "single", operation: "apply", proposalId: proposal.id })}
          onRevert={(proposal) => setPending({ kind: "single", operation: "revert_apply", proposalId: proposal.id })}
          onInspectMemory={() => navigate("/memory")}
        />
      </div>

      <ProposalConfirmation
        pending={pending}
        proposal={pending?.kind === "single" ? (proposals.find((p) => p.id === pending.proposalId) ?? null) : null}
        lineage={lineage}
        bulkPlan={pending?.kind === "bulk" ? planBulkOperation(pending.operation, proposals, ticked) : null}
        tickedCount={ticked.size}
        busy={busy}
        onCancel={() => setPending(null)}
        onConfirm={onConfirm}
      />

      <CreateProposalModal
        isOpen={createOpen}
        seed={CREATE_SEED}
        onClose={() => setCreateOpen(false)}
        onCreate={createProposal}
        onCreated={(proposalId) => void onCreated(proposalId)}
      />

      {toast || bulkResult ? (
        <div className="fixed right-4 bottom-4 z-40 flex w-80 max-w-[calc(100vw-2rem)] flex-col gap-2">
          {bulkResult ? (
            <div
              role="status"
              className="rounded-lg border border-slate-200 bg-white p-3 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900"
            >
              <p className="font-medium">{bulkResult.message}</p>
              {bulkResult.details.length > 0 ? (
                <ul className="mt-1 max-h-32 overflow-y-auto text-xs text-slate-600 dark:text-slate-300">
                  {bulkResult.details.map((line) => (
                    <li key={line}>{line}</li>
                  ))}
                </ul>
              ) : null}
              <div className="mt-2 flex justify-end">
                <Button variant="secondary" onClick={() => setBulkResult(null)}>
                  Dismiss
                </Button>
              </div>
            </div>
          ) : null}
          {toast ? (
            <div
              role="status"
              className="flex items-center gap-2 rounded-lg border border-slate-200 bg-white p-3 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900"
            >
              <span className="min-w-0 flex-1">{toast.message}</span>
              {toast.open.kind === "proposal" ? (
                <Button
                  variant="secondary"
                  onClick={() => {
                    if (toast.open.kind === "proposal") select(toast.open.id);
                  }}
                >
                  Open
                </Button>
              ) : (
                <Button variant="secondary" onClick={() => navigate("/memory")}>
                  Open Memory
                </Button>
              )}
              <button
                type="button"
                aria-label="Close notice"
                onClick={() => setToast(null)}
                className="rounded px-1 text-slate-500 hover:text-slate-900 dark:text-slate-400 dark:hover:text-slate-100"
              >
                x
              </button>
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
