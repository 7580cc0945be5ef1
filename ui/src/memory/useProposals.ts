// The proposal inbox's data: the listed proposals (only the newest load stores its answer), the actors, the
// selected proposal's actions and its source run's lineage, and the review, apply and revert writes, each
// followed by a reload of the list and of the selected proposal's actions.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useSearchParams } from "react-router-dom";
import { failureText } from "../lib/failureText";
import { getRun, listSources, type ModelRun, type RunSource } from "../lib/runCommands";
import {
  applyProposal,
  listProposalActions,
  listProposalActors,
  listProposals,
  reviewProposal,
  revertProposal,
  type MemoryProposal,
  type MemoryProposalAction,
  type ProposalActorCount,
} from "../lib/memoryCommands";
import type { PendingConfirmation } from "./ProposalConfirmation";
import type { LineageState } from "./ProposalDetail";
import type { QueueFocusRequest } from "./ProposalQueue";
import {
  DEFAULT_PROPOSAL_FILTERS,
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

export interface Toast {
  message: string;
  /** "Open" selects this proposal; "memory" offers "Open Memory". */
  open: { kind: "proposal"; id: number } | { kind: "memory" };
}

export interface BulkResult {
  message: string;
  details: string[];
}

export function useProposals() {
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
  const [pending, setPending] = useState<PendingConfirmation | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  const [bulkResult, setBulkResult] = useState<BulkResult | null>(null);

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

  return {
    proposals,
    listAnswered,
    listLoading,
    actors,
    filters,
    setFilters,
    filtersActive,
    counts,
    ticked,
    setTicked,
    selectedId,
    selected,
    select,
    previewId,
    setPreviewId,
    actions,
    lineage,
    busy,
    error,
    retryFirstLoad,
    queueFocus,
    pending,
    setPending,
    confirmPending: onConfirm,
    review,
    toast,
    dismissToast: () => setToast(null),
    bulkResult,
    dismissBulkResult: () => setBulkResult(null),
    onCreated,
  };
}
